/*
 * Implements the two streams, FileStream over POSIX calls and MemoryStream over a string.
 * FileStream keeps its own position and reads or writes with pread/pwrite at it, so Seek only
 * changes a number and never moves the descriptor. Size asks fstat on each call, so it sees the
 * file grow. MemoryStream grows its string when a write runs past the end, and fills any gap left
 * by an earlier Seek with NULs.
 */
#include "platform/bytestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace pw {

FileStream::FileStream(const std::string& path, FileOpenMode mode, unsigned createMode)
    : path_(path) {
    // O_CLOEXEC keeps the descriptor from passing into a program started with exec.
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileOpenMode::Read: flags |= O_RDONLY; break;
        case FileOpenMode::ReadWrite: flags |= O_RDWR; break;
        case FileOpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    writable_ = mode != FileOpenMode::Read;
    // The open is retried when a signal interrupts it. Any other failure throws with the system's
    // text for errno.
    do {
        fd_ = ::open(path.c_str(), flags, createMode);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw EFileError("Cannot open \"" + path + "\". " + SystemErrorText(errno));
    struct stat st {};
    // A directory or device opens without error, so the file type is checked after the open. The
    // descriptor is closed before throwing, because no destructor runs for an object whose
    // constructor threw. When fstat itself fails, the file is kept open.
    if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EFileError("Cannot open \"" + path + "\". It is not a regular file.");
    }
}

FileStream::~FileStream() { Close(); }

bool FileStream::Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    // The descriptor is marked closed even when close fails, so a second Close or the destructor
    // never closes it twice.
    fd_ = -1;
    return rc == 0;
}

std::int64_t FileStream::Read(void* buffer, std::int64_t count) {
    if (fd_ < 0 || count <= 0) return 0;
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    // Short transfers are repeated until count bytes have moved, or until the end of the file (n
    // == 0) or an error stops the loop. position_ moves by the bytes actually moved.
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), position_ + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    position_ += done;
    return done;
}

std::int64_t FileStream::Write(const void* buffer, std::int64_t count) {
    if (fd_ < 0 || !writable_ || count <= 0) return 0;
    const auto* in = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), position_ + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    position_ += done;
    return done;
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    if (fd_ < 0) return -1;
    std::int64_t from = 0;
    if (origin == SeekOrigin::Current) from = position_;
    if (origin == SeekOrigin::End) {
        from = Size();
        if (from < 0) return -1;
    }
    const std::int64_t target = from + offset;
    // A target past the end is accepted; a later Write there lets the file grow to that point.
    if (target < 0) return -1;
    position_ = target;
    return position_;
}

std::int64_t FileStream::Size() {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool FileStream::Flush() {
    if (fd_ < 0) return false;
    if (!writable_) return true;
    int rc;
    do {
        rc = ::fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::int64_t MemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = Size();
    if (count <= 0 || position_ >= size) return 0;
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

std::int64_t MemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Writing at position 10 into 4 bytes grows the string to 10 + count, and bytes 4..9 become
    // NULs.
    const auto end = static_cast<size_t>(position_ + count);
    if (end > bytes_.size()) bytes_.resize(end, '\0');
    std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t from = 0;
    if (origin == SeekOrigin::Current) from = position_;
    if (origin == SeekOrigin::End) from = Size();
    const std::int64_t target = from + offset;
    if (target < 0) return -1;
    position_ = target;
    return position_;
}

}  // namespace pw
