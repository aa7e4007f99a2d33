// Turning a cached story into the wire item. (Being built: the agency text
// parser, the NewsML transform and the code maps are wired here next.)
#include <stdexcept>

#include "app/capture_window.h"

void TCaptureWindow::TransformXmlStory(const std::string& path, std::vector<std::string>& lines) {
    throw std::runtime_error("Story preparation is not built yet: \"" + path + "\"");
}

bool TCaptureWindow::PrepareXmlStory(const std::vector<std::string>&, const std::string&) { return false; }

bool TCaptureWindow::PrepareTextStory(const std::string&, const std::string&) { return false; }

void TCaptureWindow::LinkAudio(const std::string&, const std::string&) {}
