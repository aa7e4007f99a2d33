#pragma once
// The headless mode: the capture engine on a core event loop, hosted by
// THeadlessHost. It runs the engine's own cycle (nothing is copied): with
// --once it runs one cycle and ends when the engine is idle again; otherwise
// it switches automatic cycles on and lets the timer run them until it is
// told to stop. Stopping asks the engine to stop and ends when the engine is
// idle (at once when it already is); the engine's ShutDown then waits for a
// post thread still in flight.

#include <QObject>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/capture_engine.h"
#include "app/feed_health.h"
#include "app/systemd_notifier.h"
#include "app/headless_options.h"
#include "app/headless_host.h"

class THeadlessRunner : public QObject {
    Q_OBJECT
public:
    THeadlessRunner(const THeadlessOptions& options, std::ostream& out, QObject* parent = nullptr);
    ~THeadlessRunner() override;

    // Runs the start-up sequence and starts the first cycle (--once) or the
    // timer. May finish at once (settings missing or invalid); without a
    // readable settings file it finishes before the start-up creates anything.
    void Start();
    // What SIGTERM, SIGINT and SIGQUIT do; signalName is for the log line.
    void RequestStop(const std::string& signalName);
    // What SIGHUP does: the settings are read again once the cycle or posting
    // run in progress has ended (at once when the engine is idle).
    void RequestReload();

    bool Finished() const { return exitStatus_.has_value(); }
    // The exit status once Finished().
    int ExitStatus() const { return exitStatus_.value_or(kExitOk); }
    // Start(), then the event loop until Finished(); returns the exit status.
    int Exec();

    TCaptureEngine& Engine() { return *engine_; }
    THeadlessHost& Host() { return host_; }
    TFeedHealth& Health() { return *health_; }

Q_SIGNALS:
    void FinishedRunning(int exitStatus);

private:
    void OnIdle();
    void DecideAfterIdle();
    void StartWatching();
    void RunOnce();
    void Finish(int status);
    void LogLine(const std::string& text) { host_.WriteLogLine(text); }
    int StatusAfterCycle() const;
    void Reload();

    THeadlessOptions options_;
    THeadlessHost host_;
    std::unique_ptr<TCaptureEngine> engine_;
    std::unique_ptr<TFeedHealth> health_;  // alarms, status and metrics, told before the runner
    TSystemdNotifier systemd_;
    std::optional<int> exitStatus_;
    bool stopping_ = false;
    bool cycleStarted_ = false;
    bool reloadPending_ = false;
    int applicationErrors_ = 0;
};

// The program's command-line front end: when the command line is for it
// (IsHeadlessCommandLine), runs it and returns the exit status; otherwise
// returns nothing and the caller opens the window. Creates its own
// QCoreApplication; call before any other Qt application object exists.
std::optional<int> RunCommandLine(int argc, char** argv);
