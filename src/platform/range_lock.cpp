/*
 * Takes and releases exclusive byte-range locks through fcntl open-file-description locks, never
 * waiting for a lock held elsewhere. Both public functions check their arguments first, then share
 * one helper that fills a struct flock and repeats the call when a signal interrupts it.
 */
#include "platform/range_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace pw {
namespace {

bool SetOfdLock(int fd, short type, std::int64_t start, std::int64_t length, int* errnum) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for OFD locks
    int rc;
    // A signal arriving during the call only repeats it; any other failure keeps its errno for the
    // caller.
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc == -1 && errno == EINTR);
    if (errnum) *errnum = rc == 0 ? 0 : errno;
    return rc == 0;
}

}  // namespace

RangeLockResult TryLockRange(int fd, std::int64_t start, std::int64_t length, int* errnum) {
    // A negative handle or start, or an empty range, is refused before any system call and
    // reported as EBADF.
    if (fd < 0 || start < 0 || length <= 0) {
        if (errnum) *errnum = EBADF;
        return RangeLockResult::Failed;
    }
    int err = 0;
    if (SetOfdLock(fd, F_WRLCK, start, length, &err)) {
        if (errnum) *errnum = 0;
        return RangeLockResult::Locked;
    }
    if (errnum) *errnum = err;
    // EAGAIN and EACCES both mean a conflicting lock is held; any other errno counts as a real
    // failure.
    return (err == EAGAIN || err == EACCES) ? RangeLockResult::Busy : RangeLockResult::Failed;
}

bool UnlockRange(int fd, std::int64_t start, std::int64_t length, int* errnum) {
    if (fd < 0 || start < 0 || length <= 0) {
        if (errnum) *errnum = EBADF;
        return false;
    }
    return SetOfdLock(fd, F_UNLCK, start, length, errnum);
}

}  // namespace pw
