// Linking stories to their audio clips. (Being built.)
#include "app/capture_window.h"

void TCaptureWindow::RetitleClip(const std::string&, std::int32_t, const std::string&) {}
