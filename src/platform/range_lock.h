#pragma once
// Byte-range locks that cooperating programs take on a shared file: open-file-
// description locks (fcntl F_OFD_SETLK), exclusive and non-blocking. A lock
// belongs to the open file description, so two opens of the same file in one
// process exclude each other just as two processes do.

#include <cstdint>
#include <string>

namespace pw {

enum class RangeLockResult {
    Locked,  // the range is now held through fd
    Busy,    // another open file description holds a conflicting lock
    Failed,  // the call failed for another reason (bad handle, no support, ...)
};

// Tries once to take an exclusive lock on [start, start + length) of fd.
// errnum, when given, receives errno of a failed call (0 on success).
RangeLockResult TryLockRange(int fd, std::int64_t start, std::int64_t length,
                             int* errnum = nullptr);
// Releases the range; true when the call succeeded.
bool UnlockRange(int fd, std::int64_t start, std::int64_t length, int* errnum = nullptr);

}  // namespace pw
