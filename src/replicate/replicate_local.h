#pragma once
// The folder source: mirrors a folder of the file system into a local folder.
// Paths written with "\" are used with "/" instead.

#include "replicate/local_destination.h"

class TReplicateLocal : public TReplicateToLocalFolder {
public:
    TReplicateLocal() = default;

protected:
    int OpenSource() override;
    void CloseSource() override {}
    int ListSource(TReplicateFileList& list, const std::string& mask) override;
    int CopyFile(const std::string& fileName, const TReplicateFileInfo& info) override;

private:
    std::string SourceFolder() const;
};
