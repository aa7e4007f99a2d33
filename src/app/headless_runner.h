#pragma once
// The headless mode: the capture window's logic on a core event loop, shown
// through THeadlessView. It runs the window's own cycle (nothing is copied):
// with --once it presses Replicate once and ends when the window is idle
// again; otherwise it checks Auto Replicate and lets the timer run cycles
// until it is told to stop. Stopping acts as the Stop button does and ends
// when the window is idle (at once when it already is); the window's
// FormDestroy then waits for a post thread still in flight.

#include <QObject>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/capture_window.h"
#include "app/headless_options.h"
#include "app/headless_view.h"

class THeadlessRunner : public QObject {
    Q_OBJECT
public:
    THeadlessRunner(const THeadlessOptions& options, std::ostream& out, QObject* parent = nullptr);
    ~THeadlessRunner() override;

    // Runs the start-up sequence and starts the first cycle (--once) or the
    // timer. May finish at once (settings missing or invalid).
    void Start();
    // What SIGTERM and SIGINT do; signalName is for the log line.
    void RequestStop(const std::string& signalName);

    bool Finished() const { return exitStatus_.has_value(); }
    // The exit status once Finished().
    int ExitStatus() const { return exitStatus_.value_or(kExitOk); }
    // Start(), then the event loop until Finished(); returns the exit status.
    int Exec();

    TCaptureWindow& Window() { return *window_; }
    THeadlessView& View() { return view_; }

Q_SIGNALS:
    void FinishedRunning(int exitStatus);

private:
    void OnIdle();
    void RunOnce();
    void Finish(int status);
    void LogLine(const std::string& text) { view_.WriteLogLine(text); }
    int StatusAfterCycle() const;

    THeadlessOptions options_;
    THeadlessView view_;
    std::unique_ptr<TCaptureWindow> window_;
    std::optional<int> exitStatus_;
    bool stopping_ = false;
    bool cycleStarted_ = false;
    int applicationErrors_ = 0;
};

// The program's command-line front end: when the command line is for it
// (IsHeadlessCommandLine), runs it and returns the exit status; otherwise
// returns nothing and the caller opens the window. Creates its own
// QCoreApplication; call before any other Qt application object exists.
std::optional<int> RunCommandLine(int argc, char** argv);
