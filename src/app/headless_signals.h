#pragma once
// Turns SIGTERM and SIGINT into a Qt signal on the event loop. The handler
// only writes the signal's number into a pipe (async-signal-safe); a socket
// notifier reads it on the main thread. One bridge may exist at a time; the
// previous handlers are restored when it is destroyed.

#include <QObject>
#include <QSocketNotifier>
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
    // SIGTERM or SIGINT arrived (its number).
    void StopSignal(int signalNumber);

private:
    void ReadPipe();

    int readFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction oldTerm_ {};
    struct sigaction oldInt_ {};
};
