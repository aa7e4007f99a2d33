/*
 * Wraps POSIX file calls for the rest of the program: wildcard name matching, folder listings,
 * file metadata through statx, folder creation, setting modification times, whole-file reads and
 * atomic rewrites. ScanFolder collects matching names with readdir, sorts them, then stats each
 * one relative to the open folder and drops any name that differs from an earlier one only in
 * letter case. Timestamps cross the boundary as UTC values through DateTimeFromUnix and
 * DateTimeToUnix. Atomic writes run MakeUniquelyNamed, then CreateUniqueFile, then
 * AtomicFileWriter: Write calls come before one Commit, and a writer destroyed uncommitted deletes
 * its temporary.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_set>

#include "platform/codepage.h"
#include "platform/paths.h"

namespace pw {
namespace {

// Greedy matcher with one backtrack point: starM remembers the last '*' seen and starN the name
// position it currently stands for. On a mismatch the star absorbs one more character and matching
// resumes after it. For example, "ab.txt" against "*.txt": the star first takes nothing, fails at
// 'a', then grows until ".txt" lines up.
bool WildMatch(std::string_view name, std::string_view mask) {
    size_t n = 0, m = 0;
    size_t starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || AnsiUpperChar(mask[m]) == AnsiUpperChar(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

// name is relative to the folder open as dirFd (AT_FDCWD: a path).
bool StatInfoAt(int dirFd, const char* name, FileInfo& info, bool& isRegular) {
    struct statx sx {};
    if (statx(dirFd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    isRegular = S_ISREG(sx.stx_mode);
    info.size = sx.stx_size;
    auto conv = [](const struct statx_timestamp& t) { return DateTimeFromUnix(t.tv_sec, t.tv_nsec); };
    info.lastWriteUtc = conv(sx.stx_mtime);
    info.lastAccessUtc = conv(sx.stx_atime);
    // When the file system does not report a birth time, the status-change time stands in as the
    // creation time.
    info.creationUtc = (sx.stx_mask & STATX_BTIME) ? conv(sx.stx_btime) : conv(sx.stx_ctime);
    return true;
}

bool StatInfo(const std::string& path, FileInfo& info, bool& isRegular) {
    return StatInfoAt(AT_FDCWD, path.c_str(), info, isRegular);
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    // "*" and "*.*" accept every name, including names without a dot, without running the matcher.
    if (mask == "*" || mask == "*.*") return true;
    if (WildMatch(name, mask)) return true;
    // Lets "readme" match "read*.*": the ".*" is dropped and the rest is matched again, but only
    // for names that contain no dot.
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return WildMatch(name, mask.substr(0, mask.size() - 2));
    return false;
}

bool IsSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 0 to 31 and 127 are control characters, and either slash would let the name reach
        // into another folder.
        if (u < 32 || u == 127 || c == '/' || c == '\\') return false;
    }
    return true;
}

FolderScan ScanFolder(const std::string& folder, std::string_view mask) {
    FolderScan scan;
    // The unique_ptr calls closedir on every return path, including the error returns inside the
    // loop.
    const std::unique_ptr<DIR, int (*)(DIR*)> opened(opendir(folder.empty() ? "." : folder.c_str()), closedir);
    DIR* dir = opened.get();
    if (dir == nullptr) {
        scan.error = "Cannot open folder \"" + folder + "\". " + SystemErrorText(errno);
        return scan;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; clearing errno first is the only
        // way to tell the two apart.
        errno = 0;
        const struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                scan.error = "Cannot read folder \"" + folder + "\". " + SystemErrorText(errno);
                return scan;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Entries of unknown type and symbolic links are kept for now, because statx follows links
        // and the regular-file test below settles them.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) continue;
        if (!MatchesMask(name, mask)) continue;
        names.push_back(name);
    }
    // Sorting before the duplicate check makes the outcome fixed. In byte order "A.txt" comes
    // before "a.txt", so "A.txt" is listed and "a.txt" goes to duplicates.
    std::sort(names.begin(), names.end());
    std::unordered_set<std::string> seenUpper;  // names taken so far, upper-cased
    seenUpper.reserve(names.size());
    for (const std::string& name : names) {
        FileInfo info;
        bool regular = false;
        // Relative to the open folder: no walk of the folder's path per file.
        if (!StatInfoAt(dirfd(dir), name.c_str(), info, regular)) continue;  // vanished meanwhile
        if (!regular) continue;
        // insert reports false when an upper-cased twin is already in the set.
        if (!seenUpper.insert(AnsiUpperCase(name)).second) {
            scan.duplicates.push_back(name);
            continue;
        }
        info.name = name;
        scan.files.push_back(std::move(info));
    }
    scan.ok = true;
    return scan;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetFileInfo(const std::string& path, FileInfo& info) {
    bool regular = false;
    if (!StatInfo(path, info, regular)) return false;
    info.name = ExtractFileName(path);
    return true;
}

bool ForceDirectories(const std::string& path) {
    std::string p = ExcludeTrailingPathDelimiter(path);
    if (p.empty()) return false;
    if (DirectoryExists(p)) return true;
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(p));
    // Creates the parents first. The parent != p test stops the recursion when stripping the last
    // component leaves the path unchanged.
    if (!parent.empty() && parent != p && !ForceDirectories(parent)) return false;
    if (mkdir(p.c_str(), 0755) == 0) return true;
    // Another process may create the folder between the check and mkdir; that still counts as
    // success when the path is now a folder.
    return errno == EEXIST && DirectoryExists(p);
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool SetFileTimesUtc(const std::string& path, TDateTime lastWriteUtc) {
    std::int64_t secs = 0;
    long nsec = 0;
    DateTimeToUnix(lastWriteUtc, secs, nsec);
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it was. Only the second entry, the modification time,
    // is set.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(secs);
    times[1].tv_nsec = nsec;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string SystemErrorText(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text it chose.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(errnum);
}

std::string ReadFileBytes(const std::string& path, std::uint64_t maxBytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot open file \"" + path + "\". " + SystemErrorText(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported as a failure.
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            throw EFileError("Cannot read file \"" + path + "\". " + SystemErrorText(err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        // Checked as the bytes arrive: a file that grows while it is read is still capped.
        if (maxBytes != 0 && data.size() > maxBytes) {
            close(fd);
            throw EFileTooLarge("File \"" + path + "\" is larger than " + std::to_string(maxBytes) + " bytes.");
        }
    }
    close(fd);
    return data;
}

bool MakeUniquelyNamed(const std::string& prefix, std::string_view suffix,
                       const std::function<bool(const std::string&)>& make, std::string& path) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix;
        // sizeof kLetters counts the terminating NUL, so the minus one keeps the index within the
        // 62 letters and digits.
        for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
        path += suffix;
        if (make(path)) return true;
        // make signals a name collision with EEXIST; any other errno ends the attempts at once.
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

int CreateUniqueFile(const std::string& prefix, std::string_view suffix, unsigned mode, std::string& path) {
    int fd = -1;
    // open() with O_CREAT applies the umask, as mkstemp's fixed 0600 would not.
    MakeUniquelyNamed(
        prefix, suffix,
        [&](const std::string& name) {
            fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
            return fd >= 0;
        },
        path);
    return fd;
}

AtomicFileWriter::AtomicFileWriter(std::string path, unsigned mode) : path_(std::move(path)) {
    std::string temp;
    // The temporary sits beside the target, named path plus ".tmp-" plus random letters, so the
    // final rename stays within one folder and one file system.
    fd_ = CreateUniqueFile(path_ + ".tmp-", "", mode, temp);
    if (fd_ < 0) throw EFileError("Cannot create file \"" + path_ + "\". " + SystemErrorText(errno));
    tempPath_ = std::move(temp);
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

void AtomicFileWriter::Abandon() noexcept {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

void AtomicFileWriter::Write(const void* data, size_t size) {
    if (fd_ < 0) throw EFileError("Cannot write file \"" + path_ + "\". The file is closed.");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may accept fewer bytes than asked for; the loop advances past what was written
        // until everything is out.
        const ssize_t n = write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            // Abandon removes the partial temporary, so later Write or Commit calls throw "file is
            // closed".
            Abandon();
            throw EFileError("Cannot write file \"" + path_ + "\". " + SystemErrorText(err));
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void AtomicFileWriter::Commit() {
    if (fd_ < 0) throw EFileError("Cannot write file \"" + path_ + "\". The file is closed.");
    // The data must reach disk before the rename makes it visible under the target name.
    if (fsync(fd_) != 0 || close(fd_) != 0) {
        const int err = errno;
        // close has already been attempted, so the descriptor is dropped before Abandon; a second
        // close could hit a descriptor reused elsewhere.
        fd_ = -1;
        Abandon();
        throw EFileError("Cannot write file \"" + path_ + "\". " + SystemErrorText(err));
    }
    fd_ = -1;
    if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        Abandon();
        throw EFileError("Cannot rename file \"" + path_ + "\". " + SystemErrorText(err));
    }
    // Clears the temporary name so that the destructor's Abandon does not unlink the name that was
    // just renamed over the target.
    tempPath_.clear();
    // The rename itself is durable only once the folder is.
    SyncFolder(ExtractFilePath(path_).empty() ? std::string(".") : ExtractFilePath(path_));
}

bool SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool SyncFileSystemOf(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // syncfs flushes the whole file system that holds the opened path, not just this file.
    const bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}

void WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
    AtomicFileWriter writer(path, mode);
    writer.Write(data);
    writer.Commit();
}

}  // namespace pw
