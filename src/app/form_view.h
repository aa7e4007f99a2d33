#pragma once
// What the main window's logic asks of the widgets that show it. The Qt
// window implements it; tests supply a plain recorder.

#include <string>

class TForm1View {
public:
    virtual ~TForm1View() = default;
    // The enabled/checked states or the progress position changed: read them again.
    virtual void ControlsChanged() = 0;
    // One activity-log line (without line end) for the activity terminal.
    virtual void WriteLogLine(const std::string& text) = 0;
    // Clears the activity terminal.
    virtual void ResetScreen() = 0;
};
