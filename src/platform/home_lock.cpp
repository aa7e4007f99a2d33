#include "platform/home_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/files.h"

namespace pw {

THomeLock::~THomeLock() { Release(); }

void THomeLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the description releases the lock
    fd_ = -1;
}

THomeLock::TResult THomeLock::Acquire(const std::string& lockFile) {
    Release();
    holderPid_ = 0;
    error_.clear();
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = "Cannot open file \"" + lockFile + "\". " + SystemErrorText(errno);
        return TResult::Failed;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int err = errno;
        if (err == EAGAIN || err == EACCES) {
            // The holder wrote its pid once it held the lock.
            char buf[32] = {};
            const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            long pid = 0;
            if (n > 0) std::from_chars(buf, buf + n, pid);
            holderPid_ = pid;
            ::close(fd);
            return TResult::InUse;
        }
        error_ = "Cannot lock file \"" + lockFile + "\". " + SystemErrorText(err);
        ::close(fd);
        return TResult::Failed;
    }
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds all the same; only the message of a second program loses the pid.
    }
    fd_ = fd;
    return TResult::Held;
}

}  // namespace pw
