#include "replicate/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace pw {

TPartFile::~TPartFile() { Discard(); }

bool TPartFile::Create(const std::string& folder) {
    Discard();
    // A short fixed pattern: a long file name plus a suffix could pass the
    // name length limit. The name matches no feed mask ("*.txt", "*.mp2").
    // Cached feed files are ordinary files: their mode is the umask's.
    std::string path;
    fd_ = CreateUniqueFile(JoinPath(folder, ".plumwire-"), ".part", kCreateFileMode, path);
    if (fd_ < 0) return false;
    tempPath_ = std::move(path);
    return true;
}

bool TPartFile::OpenToResume(const std::string& path) {
    Discard();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) return false;
    tempPath_ = path;
    return true;
}

std::uint64_t TPartFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool TPartFile::Truncate() { return fd_ >= 0 && ::ftruncate(fd_, 0) == 0; }

void TPartFile::Keep() noexcept {
    const int savedErrno = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    tempPath_.clear();
    errno = savedErrno;
}

bool TPartFile::Write(const void* data, size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

TPartFile::ECommit TPartFile::Commit(const std::string& finalPath, const struct timespec* lastWrite) {
    if (fd_ < 0) return ECommit::WriteFailed;
    if (lastWrite != nullptr) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = *lastWrite;
        futimens(fd_, times);  // a file left undated is fetched again at worst
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        Discard();
        return ECommit::WriteFailed;
    }
    if (::rename(tempPath_.c_str(), finalPath.c_str()) != 0) {
        Discard();
        return ECommit::RenameFailed;
    }
    tempPath_.clear();
    return ECommit::Ok;
}

void TPartFile::Discard() noexcept {
    const int savedErrno = errno;  // callers report the error that made them discard
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    errno = savedErrno;
}

}  // namespace pw
