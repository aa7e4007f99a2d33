#pragma once
// The destination both sources mirror into: a folder of the file system. It
// is opened (and created when asked), listed and deleted in the same way
// whatever the source, and it answers the messages of the codes -10 ... -14.

#include <string>
#include <vector>

#include "platform/files.h"
#include "replicate/replicate_files.h"

class TReplicateToLocalFolder : public TCustomReplicateFiles {
public:
    void StatusMessage(int code, std::string& text) const override;

protected:
    // DestinationPath exists: 0; else -11 without CreateDestPath; else the
    // folder and its missing parents are created: 0 when it exists
    // afterwards, else -12.
    int OpenDestination() override;
    void CloseDestination() override {}
    // Every regular file of the folder, whatever the mask. -11 when the
    // folder cannot be read (an unreadable cache must not look empty).
    int ListDestination(TReplicateFileList& list) override;
    int DeleteDestFile(const std::string& fileName) override;

    // DestinationPath with "\" written as "/".
    std::string DestinationFolder() const;
};

// The listing entries of scanned local files: their sizes, and their
// last-write times as local time in two-second steps.
void AppendLocalFiles(const std::vector<pw::FileInfo>& files, TReplicateFileList& list);
