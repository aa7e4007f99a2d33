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

namespace {

// Unnamed files can be given a name through /proc/self/fd without any
// privilege; without /proc (a sandbox may hide it) they could not be.
bool CanNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Temporary names: short, so that a long file name plus a suffix cannot pass
// the name length limit, and matching no feed mask ("*.txt", "*.mp2").
constexpr char kTempPrefix[] = ".plumwire-";
constexpr char kTempSuffix[] = ".part";

}  // namespace

bool TPartFile::Create(const std::string& folder) {
    Discard();
    // Cached feed files are ordinary files: their mode is the umask's.
    // An unnamed file in the folder leaves nothing behind if the program
    // dies, and committing it adds one name where a named temporary file
    // costs a name created, looked up again and removed by the rename.
    if (CanNameUnnamedFiles()) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kCreateFileMode);
        if (fd_ >= 0) {
            folder_ = folder;
            return true;
        }
        // File systems without unnamed files (NFS, for one) take the named one.
    }
    std::string path;
    fd_ = CreateUniqueFile(JoinPath(folder, kTempPrefix), kTempSuffix, kCreateFileMode, path);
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
    folder_.clear();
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
    if (!folder_.empty() && !NameUnnamedFile(finalPath)) return ECommit::RenameFailed;
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        if (!folder_.empty()) ::unlink(finalPath.c_str());  // named already, but may lack data
        Discard();
        return ECommit::WriteFailed;
    }
    folder_.clear();
    if (!tempPath_.empty() && ::rename(tempPath_.c_str(), finalPath.c_str()) != 0) {
        Discard();
        return ECommit::RenameFailed;
    }
    tempPath_.clear();
    return ECommit::Ok;
}

bool TPartFile::NameUnnamedFile(const std::string& finalPath) {
    const std::string self = FdPath(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        folder_.clear();
        return true;
    }
    if (errno != EEXIST) {
        Discard();
        return false;
    }
    // An older file of that name: the new one gets a temporary name and is
    // renamed over it, so that the old one stays until the new is complete.
    std::string temp;
    const bool named = MakeUniquelyNamed(
        JoinPath(folder_, kTempPrefix), kTempSuffix,
        [&](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        },
        temp);
    if (!named) {
        Discard();
        return false;
    }
    tempPath_ = std::move(temp);
    folder_.clear();
    return true;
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
    folder_.clear();
    errno = savedErrno;
}

}  // namespace pw
