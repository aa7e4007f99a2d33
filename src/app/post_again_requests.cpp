/*
 * Appends repost names to a request file and takes them back out, both while holding an exclusive
 * flock on the file's descriptor, so neither side sees the other's half-done work. LockedFile
 * opens the file and waits for the lock, retrying when a signal interrupts the wait. Closing the
 * descriptor in its destructor lets the lock go.
 */
#include "app/post_again_requests.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/paths.h"

namespace {

// An open request file held under an exclusive flock until it goes.
class LockedFile {
public:
    // O_CLOEXEC keeps the descriptor, and so the lock, out of programs started by exec.
    LockedFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

void AppendPostAgainRequests(const std::string& path, const std::vector<std::string>& names) {
    LockedFile file(path, O_WRONLY | O_CREAT | O_APPEND);
    if (file.fd() < 0) throw pw::EFileError("Cannot open file \"" + path + "\". " + pw::SystemErrorText(errno));
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    const char* p = text.data();
    size_t left = text.size();
    // write may take fewer bytes than asked: the loop goes on from where it stopped, retries on
    // EINTR and takes 0 as a failure.
    while (left > 0) {
        const ssize_t n = ::write(file.fd(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw pw::EFileError("Cannot write file \"" + path + "\". " + pw::SystemErrorText(errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The file is synced, then its folder, so a file just created by O_CREAT is durable as well.
    if (::fsync(file.fd()) != 0)
        throw pw::EFileError("Cannot write file \"" + path + "\". " + pw::SystemErrorText(errno));
    pw::SyncFolder(pw::ExtractFilePath(path));
}

void TakePostAgainRequests(const std::string& path,
                           const std::function<void(const std::vector<std::string>& names)>& apply) {
    std::vector<std::string> names;
    LockedFile file(path, O_RDWR);
    if (file.fd() < 0) return;
    std::string data;
    char buf[4096];
    for (;;) {
        // pread at the length read so far reads the file from its start, whatever the descriptor's
        // offset is.
        const ssize_t n = ::pread(file.fd(), buf, sizeof buf, static_cast<off_t>(data.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    size_t start = 0;
    while (start < data.size()) {
        const size_t lf = data.find('\n', start);
        if (lf == std::string::npos) break;  // a name without its line end was cut off
        const std::string name = data.substr(start, lf - start);
        // Names that are not plain file names are skipped without a message.
        if (pw::IsSafeFileName(name)) names.push_back(name);
        start = lf + 1;
    }
    // An empty file calls nothing and is not truncated; a file holding only unsafe names still
    // calls apply with an empty list.
    if (data.empty()) return;
    apply(names);
    // If apply throws, this line is not reached and every request stays for the next call.
    if (::ftruncate(file.fd(), 0) == 0) ::fsync(file.fd());
}
