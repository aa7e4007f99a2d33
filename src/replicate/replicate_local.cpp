#include "replicate/replicate_local.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/paths.h"
#include "replicate/file_dates.h"
#include "replicate/part_file.h"

namespace replicate_detail {

int OpenLocalDestination(const std::string& folder, bool createDestPath) {
    if (folder.empty()) return kReplicateDestPathInvalid;
    if (pw::DirectoryExists(folder)) return kReplicateOk;
    if (!createDestPath) return kReplicateDestPathInvalid;
    pw::ForceDirectories(folder);
    return pw::DirectoryExists(folder) ? kReplicateOk : kReplicateDestPathNotCreated;
}

int ListLocalDestination(const std::string& folder, TReplicateFileList& list) {
    list.clear();
    pw::FolderScan scan = pw::ScanFolder(folder, "*.*");
    if (!scan.ok) return kReplicateDestPathInvalid;
    list.reserve(scan.files.size());
    for (const pw::FileInfo& file : scan.files) {
        TReplicateFileInfo info;
        info.FileSize = static_cast<std::uint32_t>(file.size);
        info.FileDate = pw::LocalFileDate(file);
        list.push_back({file.name, info});
    }
    return kReplicateOk;
}

int DeleteLocalFile(const std::string& folder, const std::string& fileName) {
    if (!pw::IsSafeFileName(fileName)) return kReplicateFileNotDeleted;
    return pw::DeleteFile(pw::JoinPath(folder, fileName)) ? kReplicateOk : kReplicateFileNotDeleted;
}

bool SharedStatusMessage(int code, std::string& text) {
    switch (code) {
        case kReplicateSourcePathInvalid:
            text = "The Source Path is Invalid!";
            return true;
        case kReplicateDestPathInvalid:
            text = "The Destination Path is Invalid!";
            return true;
        case kReplicateDestPathNotCreated:
            text = "The Destination Path Could Not Be created!";
            return true;
        case kReplicateFileNotCopied:
            text = "The Source File Could Not Be Copied!";
            return true;
        case kReplicateFileNotDeleted:
            text = "The Destination File Could Not Be Deleted!";
            return true;
        default:
            return false;
    }
}

}  // namespace replicate_detail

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

std::string TReplicateLocal::DestinationFolder() const {
    return pw::ToLocalSeparators(DestinationPath());
}

void TReplicateLocal::StatusMessage(int code, std::string& text) const {
    if (!replicate_detail::SharedStatusMessage(code, text))
        TCustomReplicateFiles::StatusMessage(code, text);
}

int TReplicateLocal::OpenSource() {
    const std::string folder = SourceFolder();
    return !folder.empty() && pw::DirectoryExists(folder) ? kReplicateOk
                                                          : kReplicateSourcePathInvalid;
}

int TReplicateLocal::OpenDestination() {
    return replicate_detail::OpenLocalDestination(DestinationFolder(), CreateDestPath());
}

int TReplicateLocal::ListSource(TReplicateFileList& list, const std::string& mask) {
    list.clear();
    pw::FolderScan scan = pw::ScanFolder(SourceFolder(), mask);
    // A folder that cannot be read must never look like an empty one: that
    // would delete the whole cache.
    if (!scan.ok) return kReplicateSourcePathInvalid;
    list.reserve(scan.files.size());
    for (const pw::FileInfo& file : scan.files) {
        TReplicateFileInfo info;
        info.FileSize = static_cast<std::uint32_t>(file.size);
        info.FileDate = pw::LocalFileDate(file);
        list.push_back({file.name, info});
    }
    for (const std::string& name : scan.duplicates) {
        const int first = IndexOfFileName(list, name);
        ReportSkipped(name, "The name differs only in letter case from \"" +
                                PrintableFileName(first >= 0 ? list[first].Name : name) +
                                "\"; the file was skipped.");
    }
    FilterSourceList(list);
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

int TReplicateLocal::ListDestination(TReplicateFileList& list) {
    return replicate_detail::ListLocalDestination(DestinationFolder(), list);
}

int TReplicateLocal::DeleteDestFile(const std::string& fileName) {
    return replicate_detail::DeleteLocalFile(DestinationFolder(), fileName);
}
