/*
 * Turns operating-system signals into Qt signals through a self-pipe. The handler writes the
 * signal number as one byte into a non-blocking pipe. A socket notifier on the read end then
 * drains it from the event loop, emitting ReloadSignal for SIGHUP and StopSignal for any other
 * byte. Only one bridge may exist at a time, because the handler finds the pipe through a global.
 */
#include "app/headless_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The write end of the bridge's pipe, read by the handler; -1 without a bridge.
volatile sig_atomic_t gWriteFd = -1;

// Only write and errno are used here, both usable inside a handler. errno is restored so the
// interrupted code sees its own value.
void OnStopSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = gWriteFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds enough stop requests: the byte may be dropped.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TStopSignalBridge::TStopSignalBridge(QObject* parent) : QObject(parent) {
    if (gWriteFd >= 0) throw std::runtime_error("Only one stop signal bridge may exist at a time");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("Unable to create the stop signal pipe: ") + std::strerror(errno));
    readFd_ = fds[0];
    gWriteFd = fds[1];

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume rather than fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    size_t installed = 0;
    // Stops at the first failing sigaction; old_ keeps each replaced handler so it can be put
    // back.
    while (installed < std::size(kSignals) && ::sigaction(kSignals[installed], &action, &old_[installed]) == 0)
        ++installed;
    if (installed < std::size(kSignals)) {
        const int error = errno;
        // The handlers already installed are restored in reverse order before the pipe is closed.
        while (installed > 0) {
            --installed;
            ::sigaction(kSignals[installed], &old_[installed], nullptr);
        }
        ::close(fds[1]);
        ::close(fds[0]);
        gWriteFd = -1;
        readFd_ = -1;
        throw std::runtime_error(std::string("Unable to install the stop signal handlers: ") + std::strerror(error));
    }

    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadPipe(); });
}

TStopSignalBridge::~TStopSignalBridge() {
    // The handlers are restored and gWriteFd set to -1 before the close, so a late signal cannot
    // write to a closed or reused descriptor.
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    notifier_.reset();
    const int writeFd = gWriteFd;
    gWriteFd = -1;
    ::close(writeFd);
    ::close(readFd_);
}

void TStopSignalBridge::ReadPipe() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(readFd_, bytes, sizeof bytes);
        // Once the pipe is empty, the non-blocking read fails instead of waiting, which ends the
        // drain; each byte read stands for one signal.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == SIGHUP)
                Q_EMIT ReloadSignal();
            else
                Q_EMIT StopSignal(bytes[i]);
        }
    }
}
