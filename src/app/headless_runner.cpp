#include "app/headless_runner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "app/headless_signals.h"
#include "app/home_commands.h"
#include "app/journal_priority.h"
#include "platform/files.h"
#include "platform/paths.h"

#ifndef PLUMWIRE_VERSION
#define PLUMWIRE_VERSION "unknown"
#endif

namespace {

std::string ErrorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

THeadlessRunner::THeadlessRunner(const THeadlessOptions& options, std::ostream& out, QObject* parent)
    : QObject(parent),
      options_(options),
      host_(out),
      engine_(std::make_unique<TCaptureEngine>(&host_)),
      health_(std::make_unique<TFeedHealth>(*engine_)) {
    // systemd's status line is the feed's status (the window's status bar).
    health_->OnStatusChange = [this] { systemd_.Status(health_->Summary()); };
    // Errors that escape a step the engine started itself are reported in the
    // log, as the window's error report would show them; the program goes on.
    engine_->OnApplicationError = [this](std::exception_ptr error) {
        ++applicationErrors_;
        LogLine("Error: " + ErrorText(error));
    };
    connect(engine_.get(), &TCaptureEngine::BecameIdle, this, [this] { OnIdle(); });
}

THeadlessRunner::~THeadlessRunner() = default;

void THeadlessRunner::Start() {
    // A service pointed at the wrong folder must not fill it with cache
    // folders, lists and a log file: the settings file is checked first.
    const std::string settingsFile = pw::ChangeFileExt(pw::ExecutablePath(), ".config");
    bool readable = false;
    try {
        TQrKeyValueSections settings;
        readable = settings.LoadFromFile(settingsFile);
    } catch (const std::exception&) {
        readable = false;
    }
    if (!readable) {
        LogLine("Unable to replicate, \"" + settingsFile + "\" could not be accessed or is invalid!");
        LogLine("Headless mode: no cycle can run with these settings, exiting.");
        Finish(kExitSettingsInvalid);
        return;
    }
    const int errorsBefore = applicationErrors_;
    engine_->RunGuarded([this] { engine_->StartUp(); });
    if (applicationErrors_ > errorsBefore) {
        LogLine("Headless mode: the start-up failed, exiting.");
        Finish(kExitStartupError);
        return;
    }
    // A cycle stays disabled after start-up only when the settings file is
    // missing or invalid, or the XSL document of NewsML mode is.
    if (!engine_->CanRunCycle()) {
        LogLine("Headless mode: no cycle can run with these settings, exiting.");
        Finish(kExitSettingsInvalid);
        return;
    }
    if (options_.Once) {
        // From the event loop, so that the end of the cycle can end the loop.
        QTimer::singleShot(0, this, [this] { RunOnce(); });
        StartWatching();
        return;
    }
    // A service exists to run cycles: automatic cycles are on whatever
    // AutoStart says (start-up has logged the next cycle when AutoStart
    // switched them on already).
    if (!engine_->AutoCycleOn()) {
        engine_->SetAutoCycle(true);
        LogLine("");
        LogLine("Next replication in " + std::to_string(engine_->CycleTimer().Interval() / 60000) + " minutes.");
    }
    StartWatching();
}

void THeadlessRunner::StartWatching() {
    // Start-up is done and the timer set: the feed is watched from now, and systemd is told.
    health_->Start();
    systemd_.Ready();
}

void THeadlessRunner::RunOnce() {
    if (Finished()) return;
    cycleStarted_ = true;
    engine_->ResetFailures();
    engine_->RunGuarded([this] { engine_->RunCycle(); });
    // The cycle normally ends through BecameIdle; this covers a cycle that
    // returned idle without saying so.
    if (!Finished() && !engine_->CycleRunning() && !engine_->PostingRunning()) Finish(StatusAfterCycle());
}

void THeadlessRunner::RequestStop(const std::string& signalName) {
    if (Finished()) return;
    if (stopping_) {
        LogLine("Headless mode: " + signalName + " received again, still stopping...");
        return;
    }
    stopping_ = true;
    systemd_.Stopping();
    // No cycle may start after this one.
    engine_->SetAutoCycle(false);
    engine_->CycleTimer().SetEnabled(false);
    const bool busy = engine_->CycleRunning() || engine_->PostingRunning();
    if (!busy) {
        LogLine("Headless mode: " + signalName + " received, stopping.");
        Finish(options_.Once && cycleStarted_ ? StatusAfterCycle() : kExitOk);
        return;
    }
    LogLine("Headless mode: " + signalName + " received, stopping as the Stop button does...");
    engine_->RequestStop();
}

void THeadlessRunner::RequestReload() {
    if (Finished() || stopping_) return;
    LogLine("Headless mode: SIGHUP received, reading the settings again" +
            std::string(engine_->CycleRunning() || engine_->PostingRunning() ? " when this cycle ends." : "."));
    reloadPending_ = true;
    if (!engine_->CycleRunning() && !engine_->PostingRunning()) Reload();
}

void THeadlessRunner::Reload() {
    reloadPending_ = false;
    if (!engine_->ReloadSettings()) return;
    // The new settings go on running cycles, as at start-up.
    if (!engine_->CanRunCycle()) {
        LogLine("Headless mode: no cycle can run with these settings, exiting.");
        Finish(kExitSettingsInvalid);
        return;
    }
    if (!options_.Once && !engine_->AutoCycleOn()) engine_->SetAutoCycle(true);
    if (engine_->CycleTimer().Enabled()) {
        LogLine("");
        LogLine("Next replication in " + std::to_string(engine_->CycleTimer().Interval() / 60000) + " minutes.");
    }
}

void THeadlessRunner::OnIdle() {
    // Decided from the event loop: when an error ended the cycle, the engine
    // went idle while unwinding, before the error was reported and counted.
    QTimer::singleShot(0, this, [this] { DecideAfterIdle(); });
}

void THeadlessRunner::DecideAfterIdle() {
    if (Finished()) return;
    if (stopping_)
        Finish(options_.Once ? StatusAfterCycle() : kExitOk);
    else if (options_.Once && cycleStarted_)
        Finish(StatusAfterCycle());
    else if (reloadPending_)
        Reload();
}

int THeadlessRunner::StatusAfterCycle() const {
    return engine_->Failures().Any() || applicationErrors_ > 0 ? kExitCycleFailures : kExitOk;
}

void THeadlessRunner::Finish(int status) {
    if (Finished()) return;
    exitStatus_ = status;
    Q_EMIT FinishedRunning(status);
}

int THeadlessRunner::Exec() {
    Start();
    if (!Finished()) {
        QEventLoop loop;
        connect(this, &THeadlessRunner::FinishedRunning, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Waits for a post thread still in flight (within its time-outs), records
    // its outcome and saves the lists.
    systemd_.Stopping();
    engine_->ShutDown();
    LogLine("Headless mode: exit status " + std::to_string(ExitStatus()) + ".");
    return ExitStatus();
}

std::optional<int> RunCommandLine(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (!IsHeadlessCommandLine(arguments)) return std::nullopt;

    const std::string program = argc > 0 ? pw::ExtractFileName(argv[0]) : std::string("plumwire");
    const THeadlessOptions options = ParseHeadlessOptions(arguments);
    if (options.Help) {
        std::cout << HeadlessUsage(program) << std::flush;
        return kExitOk;
    }
    if (options.Version) {
        std::cout << program << " " << PLUMWIRE_VERSION << std::endl;
        return kExitOk;
    }
    if (!options.Error.empty()) {
        std::cerr << program << ": " << options.Error << "\nTry \"" << program << " --help\" for the options.\n";
        return kExitWrongArguments;
    }

    if (options.RepostGiven) return RunPostAgainCommand(options.Repost, program, std::cout, std::cerr);
    if (options.ForgetPosted) return RunForgetPostedCommand(program, std::cout, std::cerr);
    // One program per home, held until this process ends. Without a settings
    // file no cycle can run and nothing may be created in the home (the runner
    // says so and exits): the lock's file is made only where settings exist.
    pw::THomeLock homeLock;
    if (pw::FileExists(pw::ChangeFileExt(pw::ExecutablePath(), ".config"))) {
        if (const int status = TakeHome(homeLock, program, std::cerr); status != kExitOk) return status;
    }

    // A reader of standard output that goes away must not kill the program
    // between a post and the save of its outcome.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Plumwire"));
    try {
        TStopSignalBridge stopSignals;
        THeadlessRunner runner(options, std::cout);
        runner.Host().SetJournalPriorities(StreamIsJournal(STDOUT_FILENO));
        QObject::connect(&stopSignals, &TStopSignalBridge::StopSignal, &runner, [&runner](int signalNumber) {
            runner.RequestStop(signalNumber == SIGINT ? "SIGINT" : signalNumber == SIGQUIT ? "SIGQUIT" : "SIGTERM");
        });
        QObject::connect(&stopSignals, &TStopSignalBridge::ReloadSignal, &runner, [&runner] { runner.RequestReload(); });
        return runner.Exec();
    } catch (const std::exception& e) {
        std::cerr << (StreamIsJournal(STDERR_FILENO) ? "<3>" : "") << program << ": " << e.what() << std::endl;
        return kExitStartupError;
    }
}
