#pragma once
// The byte stream the system's file formats and audio classes work on: Read and
// Write return the bytes moved, Seek returns the new position (or -1), Size and
// Position are 64-bit. A read-only stream returns 0 from Write, a write-only one
// 0 from Read. FileStream is the stream over a file; MemoryStream holds its
// bytes in memory.

#include <cstdint>
#include <string>
#include <string_view>

namespace pw {

enum class SeekOrigin { Beginning, Current, End };

class ByteStream {
public:
    virtual ~ByteStream() = default;

    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // The new position, or -1 when the stream cannot go there.
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
    virtual std::int64_t Size() = 0;
    virtual std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
    // Pushes written bytes to stable storage; false on failure. Writers that
    // rely on the order of their writes call it between the steps.
    virtual bool Flush() { return true; }
};

enum class FileOpenMode {
    Read,       // existing file, read only
    ReadWrite,  // existing file, read and write; never creates it
    CreateNew,  // new file, read and write; fails when the name exists
};

// A stream over a file descriptor, unbuffered (pread/pwrite at the position).
// The constructor throws EFileError (platform/files.h) when the file cannot be
// opened; Read and Write return short counts on errors and never throw.
class FileStream : public ByteStream {
public:
    // A created file gets createMode less the process umask.
    FileStream(const std::string& path, FileOpenMode mode, unsigned createMode = 0666);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    std::int64_t Position() override { return position_; }
    bool Flush() override;  // fdatasync

    // Closes the file; false when the close reported an error.
    bool Close();
    const std::string& Path() const { return path_; }
    // The open file's descriptor (for byte-range locks); -1 when closed.
    int Handle() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
    bool writable_ = false;
    std::int64_t position_ = 0;
};

// A growable stream in memory.
class MemoryStream : public ByteStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() override { return position_; }

    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::int64_t position_ = 0;
};

}  // namespace pw
