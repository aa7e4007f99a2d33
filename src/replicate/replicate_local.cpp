#include "replicate/replicate_local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "replicate/part_file.h"

namespace {

// Copies size bytes of one open file into another: copy_file_range where the
// file systems allow it, plain reads and writes otherwise.
bool CopyBytes(int in, std::uint64_t size, pw::TPartFile& out) {
    std::uint64_t left = size;
    while (left > 0) {
        const ssize_t n = copy_file_range(in, nullptr, out.Fd(), nullptr, left, 0);
        if (n > 0) {
            left -= std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n));
            continue;
        }
        if (n == 0) break;  // shorter than it was: the rest is read below
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
            errno != EPERM)
            return false;
        break;
    }
    // Whatever copy_file_range left (or a file that grew meanwhile).
    char buf[65536];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!out.Write(buf, static_cast<size_t>(n))) return false;
    }
}

}  // namespace

TReplicateLocal::~TReplicateLocal() { TReplicateLocal::CloseSource(); }

std::string TReplicateLocal::SourceFolder() const { return pw::ToLocalSeparators(SourcePath()); }

int TReplicateLocal::OpenSource() {
    CloseSource();
    const std::string folder = SourceFolder();
    if (folder.empty()) return kReplicateSourcePathInvalid;
    SourceFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return SourceFd_ >= 0 ? kReplicateOk : kReplicateSourcePathInvalid;
}

void TReplicateLocal::CloseSource() {
    if (SourceFd_ >= 0) close(SourceFd_);
    SourceFd_ = -1;
}

int TReplicateLocal::ListSource(TReplicateFileList& list, const std::string& mask) {
    list.clear();
    // Opened again by its path: a folder removed or replaced since the run
    // began is not listed through a stale handle (it would look empty).
    CloseSource();
    if (OpenSource() != kReplicateOk) return kReplicateSourcePathInvalid;
    const int fd = openat(SourceFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) close(fd);
        return kReplicateSourcePathInvalid;
    }
    // A folder that cannot be read must never look like an empty one: that
    // would delete the whole cache.
    std::vector<std::pair<std::string, unsigned char>> names;
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                closedir(dir);
                return kReplicateSourcePathInvalid;
            }
            break;
        }
        const unsigned char type = entry->d_type;
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !pw::MatchesMask(name, mask)) continue;
        names.emplace_back(std::move(name), type);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());

    std::unordered_set<std::string> seenUpper;  // names taken so far, upper-cased
    seenUpper.reserve(names.size());
    list.reserve(names.size());
    for (const auto& [name, type] : names) {
        struct stat st {};
        // Not followed: a link is reported, never read through.
        if (type != DT_LNK && fstatat(SourceFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // vanished meanwhile
        if (type == DT_LNK || S_ISLNK(st.st_mode)) {
            ReportSkipped(name, "The entry is a link, not a file; it was skipped.");
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (!seenUpper.insert(pw::AnsiUpperCase(name)).second) {
            const int first = IndexOfFileName(list, name);
            ReportSkipped(name, "The name differs only in letter case from \"" +
                                    PrintableFileName(first >= 0 ? list[first].Name : name) +
                                    "\"; the file was skipped.");
            continue;
        }
        pw::FileInfo file;
        file.name = name;
        file.size = static_cast<std::uint64_t>(st.st_size);
        file.lastWriteUtc = pw::DateTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        AppendLocalFiles({file}, list);
    }
    // Unusable names are taken out by the run itself.
    return kReplicateOk;
}

int TReplicateLocal::CopyFile(const std::string& fileName, const TReplicateFileInfo& info) {
    (void)info;
    DoCopyFileProg(0, RunAbortFlag());
    if (RunAbortFlag()) return kReplicateAborted;
    if (!pw::IsSafeFileName(fileName) || SourceFd_ < 0) return kReplicateFileNotCopied;

    const std::string folder = DestinationFolder();
    // Non-blocking open: a FIFO put in place of the file must not hang the
    // run (reads of a regular file never block). A link put in its place is
    // not followed.
    const int in = openat(SourceFd_, fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (in < 0) {
        const int error = errno;
        return ReportProblem(fileName, error == ELOOP ? "The file is now a link; it was not copied."
                                                      : "The file cannot be opened. " + pw::SystemErrorText(error));
    }
    struct stat st {};
    std::string problem;
    pw::TPartFile part;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "The entry is no longer a plain file; it was not copied.";
    } else if (!part.Create(folder)) {
        problem = "Cannot create a file in \"" + folder + "\". " + pw::SystemErrorText(errno);
    } else if (!CopyBytes(in, static_cast<std::uint64_t>(st.st_size), part)) {
        problem = "The file could not be copied. " + pw::SystemErrorText(errno);
    } else if (part.Commit(pw::JoinPath(folder, fileName), &st.st_mtim) != pw::TPartFile::ECommit::Ok) {
        problem = "The copy could not be put in place. " + pw::SystemErrorText(errno);
    }
    close(in);
    if (!problem.empty()) return ReportProblem(fileName, problem);
    DoCopyFileProg(100, RunAbortFlag());
    return kReplicateOk;
}
