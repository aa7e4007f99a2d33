#pragma once
// File system operations the system asks for: folder scans with wildcards,
// sizes and times, folders with parents, and whole-file rewrites through a
// temporary file renamed over the old one.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace pw {

// A failed file operation; the message names the file and the system's reason.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileInfo {
    std::string name;  // without folder
    std::uint64_t size = 0;
    TDateTime creationUtc = 0;
    TDateTime lastAccessUtc = 0;
    TDateTime lastWriteUtc = 0;
};

// Case-insensitive wildcard match: "*" any run, "?" one character. "*.txt"
// matches "A.TXT"; a mask ending in ".*" also matches a name without a dot.
bool MatchesMask(std::string_view name, std::string_view mask);

// A name that is safe to use as one file inside a folder: not empty, not "."
// or "..", no "/", "\", NUL or control character.
bool IsSafeFileName(std::string_view name);

struct FolderScan {
    std::vector<FileInfo> files;          // regular files matching the mask, sorted by name
    std::vector<std::string> duplicates;  // names equal to an earlier one but for letter case
    std::string error;                    // set when the scan failed
    bool ok = false;
};
// Lists the regular files of folder that match mask. A failure to open or read
// the folder gives ok == false and an error text, never a short listing.
FolderScan ScanFolder(const std::string& folder, std::string_view mask);

bool FileExists(const std::string& path);       // a regular file
bool DirectoryExists(const std::string& path);
bool GetFileInfo(const std::string& path, FileInfo& info);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
// Renames, replacing an existing destination.
bool RenameFile(const std::string& from, const std::string& to);
bool SetFileTimesUtc(const std::string& path, TDateTime lastWriteUtc);
std::string SystemErrorText(int errnum);

// Flushes a folder's entries (names created, renamed or removed in it) to
// disk; true when that succeeded.
bool SyncFolder(const std::string& folder);
// Flushes every written file of the file system that holds path to disk:
// one call makes a whole batch of downloads durable.
bool SyncFileSystemOf(const std::string& path);

// A file larger than a reader accepts.
class EFileTooLarge : public EFileError {
public:
    using EFileError::EFileError;
};

// Reads a whole file; throws EFileError when it cannot be opened or read, and
// EFileTooLarge when maxBytes is not 0 and the file holds more.
std::string ReadFileBytes(const std::string& path, std::uint64_t maxBytes = 0);

// The mode a file the program creates asks for: the process umask decides
// what others may do with it.
constexpr unsigned kCreateFileMode = 0666;

// Creates a new file named prefix + six random letters or digits + suffix,
// open for reading and writing (close-on-exec), with mode less the process
// umask; the descriptor, or -1 with errno set. path receives the name.
int CreateUniqueFile(const std::string& prefix, std::string_view suffix, unsigned mode, std::string& path);

// Gives names prefix + six random letters or digits + suffix to make(path)
// until it succeeds or fails for another reason than a name already taken
// (make returns false with errno EEXIST for that); at most 100 names. path
// receives the last name tried; false with errno set when none could be made.
bool MakeUniquelyNamed(const std::string& prefix, std::string_view suffix,
                       const std::function<bool(const std::string&)>& make, std::string& path);

// Writes a file whole: the bytes go to a temporary file in the same folder,
// which is flushed and renamed over the target on Commit, and the folder is
// then flushed so the new name survives a power cut. Until then the old
// file is untouched; a writer destroyed without Commit removes its temporary.
class AtomicFileWriter {
public:
    // Throws EFileError when the temporary cannot be created. The file gets
    // mode less the process umask.
    explicit AtomicFileWriter(std::string path, unsigned mode = kCreateFileMode);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Throw EFileError on failure; the target stays as it was.
    void Write(const void* data, size_t size);
    void Write(std::string_view data) { Write(data.data(), data.size()); }
    void Commit();

    const std::string& TempPath() const { return tempPath_; }

private:
    void Abandon() noexcept;
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
};

// One call for a whole file held in memory.
void WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode = kCreateFileMode);

}  // namespace pw
