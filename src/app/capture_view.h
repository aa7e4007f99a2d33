#pragma once
// What the capture window's logic asks of whatever shows it. The Qt main
// window implements it; the headless runner and the tests supply plain ones.

#include <string>

class TCaptureView {
public:
    virtual ~TCaptureView() = default;
    // The enabled/checked states or the progress position changed: read them again.
    virtual void ControlsChanged() = 0;
    // One activity-log line (without line end) for the activity terminal.
    virtual void WriteLogLine(const std::string& text) = 0;
    // Clears the activity terminal.
    virtual void ResetScreen() = 0;
};
