#pragma once
// What the capture engine asks of whatever hosts it. The Qt main window
// implements it; the headless runner and the tests supply plain ones.

#include <string>

class TCaptureHost {
public:
    virtual ~TCaptureHost() = default;
    // The enabled/checked states or the progress position changed: read them again.
    virtual void ControlsChanged() = 0;
    // One activity-log line (without line end) for the activity terminal.
    virtual void WriteLogLine(const std::string& text) = 0;
    // Clears the activity terminal.
    virtual void ResetScreen() = 0;
};
