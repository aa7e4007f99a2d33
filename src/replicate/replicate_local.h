#pragma once
// The folder source: mirrors a folder of the file system into a local folder.
// Paths written with "\" are used with "/" instead. Only plain files are
// mirrored: symbolic links are never followed (they are reported as skipped,
// and a file replaced by a link after the listing is not opened).

#include "replicate/local_destination.h"

class TReplicateLocal : public TReplicateToLocalFolder {
public:
    TReplicateLocal() = default;
    ~TReplicateLocal() override;

protected:
    int OpenSource() override;
    void CloseSource() override;
    int ListSource(TReplicateFileList& list, const std::string& mask) override;
    int CopyFile(const std::string& fileName, const TReplicateFileInfo& info) override;

private:
    std::string SourceFolder() const;
    int SourceFd_ = -1;  // the source folder, open for the run
};
