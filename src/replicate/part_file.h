#pragma once
// A file being copied or downloaded into a folder. The bytes go to an
// unnamed file in the destination folder (or, where the file system has no
// unnamed files, to a temporary name there); only Commit puts the file
// under its final name (replacing an older one), so a failed or aborted copy
// never leaves a partial file under the final name. An uncommitted part file
// is removed when the object goes.

#include <cstdint>
#include <ctime>
#include <string>

namespace pw {

class TPartFile {
public:
    TPartFile() = default;
    ~TPartFile();
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    // Creates the temporary file in folder; false (errno kept) on failure.
    bool Create(const std::string& folder);
    // Opens the part file at path (in the destination folder) to go on with
    // what an earlier, cut-off copy left there, creating it when missing;
    // writes append. False (errno kept) on failure; a link is not followed.
    bool OpenToResume(const std::string& path);
    // The bytes the file holds now; 0 when it cannot tell.
    std::uint64_t Size() const;
    // Empties the file, to start over.
    bool Truncate();
    // Closes the file and leaves it in place for a later copy to resume.
    void Keep() noexcept;

    // Writes all bytes; false (errno kept) on failure.
    bool Write(const void* data, size_t size);
    int Fd() const { return fd_; }

    // Closes the file, sets its last-write time when one is given, and renames
    // it to finalPath. WriteFailed: closing failed (data may be lost);
    // RenameFailed: the final name could not be replaced.
    enum class ECommit { Ok, WriteFailed, RenameFailed };
    ECommit Commit(const std::string& finalPath, const struct timespec* lastWrite);

    // Closes and removes the temporary file.
    void Discard() noexcept;

    // The temporary name; empty while the file is unnamed.
    const std::string& TempPath() const { return tempPath_; }

private:
    // Gives the unnamed file finalPath, or a temporary name when a file of
    // that name exists already (Commit then renames it over that file).
    bool NameUnnamedFile(const std::string& finalPath);

    std::string tempPath_;
    std::string folder_;  // set while the file is unnamed
    int fd_ = -1;
};

}  // namespace pw
