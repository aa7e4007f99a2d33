#pragma once
// Turns SIGTERM, SIGINT and SIGQUIT (stop) and SIGHUP (reload) into Qt
// signals on the event loop. The handler only writes the signal's number into
// a pipe (async-signal-safe); a socket notifier reads it on the main thread.
// One bridge may exist at a time; the previous handlers are restored when it
// is destroyed.

#include <QObject>
#include <QSocketNotifier>
#include <iterator>
#include <memory>
#include <signal.h>

class TStopSignalBridge : public QObject {
    Q_OBJECT
public:
    // Throws std::runtime_error when the pipe or the handlers cannot be set up.
    explicit TStopSignalBridge(QObject* parent = nullptr);
    ~TStopSignalBridge() override;
    TStopSignalBridge(const TStopSignalBridge&) = delete;
    TStopSignalBridge& operator=(const TStopSignalBridge&) = delete;

Q_SIGNALS:
    // SIGTERM, SIGINT or SIGQUIT arrived (its number).
    void StopSignal(int signalNumber);
    // SIGHUP arrived: a daemon re-reads its settings; a window takes it as a stop.
    void ReloadSignal();

private:
    void ReadPipe();

    int readFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};
    struct sigaction old_[std::size(kSignals)] {};
};
