#pragma once
// The folder source: mirrors a folder of the file system into a local folder.
// Paths written with "\" are used with "/" instead.

#include "replicate/replicate_files.h"

class TReplicateLocal : public TCustomReplicateFiles {
public:
    TReplicateLocal() = default;

    void StatusMessage(int code, std::string& text) const override;

protected:
    int OpenSource() override;
    void CloseSource() override {}
    int OpenDestination() override;
    void CloseDestination() override {}
    int ListSource(TReplicateFileList& list, const std::string& mask) override;
    int CopyFile(const std::string& fileName, const TReplicateFileInfo& info) override;
    int ListDestination(TReplicateFileList& list) override;
    int DeleteDestFile(const std::string& fileName) override;

private:
    std::string SourceFolder() const;
    std::string DestinationFolder() const;
};

// The operations the two sources share on the local destination folder, and
// the messages of the codes -10 ... -14.
namespace replicate_detail {
// DestinationPath exists: 0; else -11 without createDestPath; else the folder
// and its missing parents are created: 0 when it exists afterwards, else -12.
int OpenLocalDestination(const std::string& folder, bool createDestPath);
// Every regular file of folder, whatever the mask. -11 when the folder cannot
// be read (an unreadable cache must not look empty).
int ListLocalDestination(const std::string& folder, TReplicateFileList& list);
int DeleteLocalFile(const std::string& folder, const std::string& fileName);
// The messages of -10 ... -14; false for other codes.
bool SharedStatusMessage(int code, std::string& text);
}  // namespace replicate_detail
