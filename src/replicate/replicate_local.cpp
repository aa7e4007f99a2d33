#include "replicate/replicate_local.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/paths.h"
#include "replicate/part_file.h"

namespace {

// Copies the bytes of one open file into another: copy_file_range where the
// file systems allow it, plain reads and writes otherwise.
bool CopyBytes(int in, pw::TPartFile& out) {
    for (;;) {
        const ssize_t n = copy_file_range(in, nullptr, out.Fd(), nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
            errno != EPERM)
            return false;
        break;
    }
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

std::string TReplicateLocal::SourceFolder() const { return pw::ToLocalSeparators(SourcePath()); }

int TReplicateLocal::OpenSource() {
    const std::string folder = SourceFolder();
    return !folder.empty() && pw::DirectoryExists(folder) ? kReplicateOk
                                                          : kReplicateSourcePathInvalid;
}

int TReplicateLocal::ListSource(TReplicateFileList& list, const std::string& mask) {
    list.clear();
    pw::FolderScan scan = pw::ScanFolder(SourceFolder(), mask);
    // A folder that cannot be read must never look like an empty one: that
    // would delete the whole cache.
    if (!scan.ok) return kReplicateSourcePathInvalid;
    AppendLocalFiles(scan.files, list);
    for (const std::string& name : scan.duplicates) {
        const int first = IndexOfFileName(list, name);
        ReportSkipped(name, "The name differs only in letter case from \"" +
                                PrintableFileName(first >= 0 ? list[first].Name : name) +
                                "\"; the file was skipped.");
    }
    // Unusable names are taken out by the run itself.
    return kReplicateOk;
}

int TReplicateLocal::CopyFile(const std::string& fileName, const TReplicateFileInfo& info) {
    DoCopyFileProg(0, RunAbortFlag());
    if (RunAbortFlag()) return kReplicateAborted;
    if (!pw::IsSafeFileName(fileName)) return kReplicateFileNotCopied;

    const std::string source = pw::JoinPath(SourceFolder(), fileName);
    const std::string folder = DestinationFolder();
    // Non-blocking open: a FIFO put in place of the file must not hang the run.
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return kReplicateFileNotCopied;
    struct stat st {};
    int status = kReplicateFileNotCopied;
    if (fstat(in, &st) == 0 && S_ISREG(st.st_mode) &&
        fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK) == 0) {
        pw::TPartFile part;
        if (part.Create(folder) && CopyBytes(in, part) &&
            part.Commit(pw::JoinPath(folder, fileName), &st.st_mtim) == pw::TPartFile::ECommit::Ok)
            status = kReplicateOk;
    }
    close(in);
    if (status != kReplicateOk) return status;
    DoCopyFileProg(100, RunAbortFlag());
    return kReplicateOk;
}
