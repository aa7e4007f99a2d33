#include "replicate/local_destination.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "replicate/file_dates.h"

void AppendLocalFiles(const std::vector<pw::FileInfo>& files, TReplicateFileList& list) {
    list.reserve(list.size() + files.size());
    for (const pw::FileInfo& file : files) {
        TReplicateFileInfo info;
        info.FileSize = static_cast<std::uint32_t>(file.size);
        info.FileDate = pw::LocalFileDate(file);
        list.push_back({file.name, info, file.lastWriteUtc, 0});
    }
}

std::string TReplicateToLocalFolder::DestinationFolder() const {
    return pw::ToLocalSeparators(DestinationPath());
}

int TReplicateToLocalFolder::OpenDestination() {
    const std::string folder = DestinationFolder();
    if (folder.empty()) return kReplicateDestPathInvalid;
    if (pw::DirectoryExists(folder)) return kReplicateOk;
    if (!CreateDestPath()) return kReplicateDestPathInvalid;
    pw::ForceDirectories(folder);
    return pw::DirectoryExists(folder) ? kReplicateOk : kReplicateDestPathNotCreated;
}

int TReplicateToLocalFolder::ListDestination(TReplicateFileList& list) {
    list.clear();
    const pw::FolderScan scan = pw::ScanFolder(DestinationFolder(), "*.*");
    if (!scan.ok) return kReplicateDestPathInvalid;
    AppendLocalFiles(scan.files, list);
    return kReplicateOk;
}

int TReplicateToLocalFolder::DeleteDestFile(const std::string& fileName) {
    if (!pw::IsSafeFileName(fileName)) return kReplicateFileNotDeleted;
    return pw::DeleteFile(pw::JoinPath(DestinationFolder(), fileName)) ? kReplicateOk
                                                                      : kReplicateFileNotDeleted;
}

void TReplicateToLocalFolder::StatusMessage(int code, std::string& text) const {
    switch (code) {
        case kReplicateSourcePathInvalid:
            text = "The Source Path is Invalid!";
            return;
        case kReplicateDestPathInvalid:
            text = "The Destination Path is Invalid!";
            return;
        case kReplicateDestPathNotCreated:
            text = "The Destination Path Could Not Be created!";
            return;
        case kReplicateFileNotCopied:
            text = "The Source File Could Not Be Copied!";
            return;
        case kReplicateFileNotDeleted:
            text = "The Destination File Could Not Be Deleted!";
            return;
        default:
            TCustomReplicateFiles::StatusMessage(code, text);
            return;
    }
}
