#pragma once
// RIFF/WAVE streams. TWaveReaderStream parses a wave file's header when
// created and then delivers exactly the bytes of its "data" chunk, with the
// format of its "fmt " chunk. TWaveWriterStream writes a wave file: the header
// when created, the audio as it is given, and the two size fields on Close.
// Neither buffers audio.

#include "audio/wave_format.h"
#include "platform/bytestream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// The failure of a wave stream, with the text of its code.
class EWaveStream : public std::runtime_error {
public:
    EWaveStream(int code);
    int Code() const { return code_; }

private:
    int code_;
};

// The message of a wave stream failure code (0 has none).
std::string WaveStreamErrorText(int code);

class TWaveReaderStream : public pw::ByteStream {
public:
    static constexpr std::int64_t kMaxFormatLength = 4096;

    // Parses the header and leaves the source at the first data byte; raises
    // EWaveStream on failure (an owned source is freed then).
    TWaveReaderStream(pw::ByteStream* source, bool ownsSource);
    ~TWaveReaderStream() override;
    TWaveReaderStream(const TWaveReaderStream&) = delete;
    TWaveReaderStream& operator=(const TWaveReaderStream&) = delete;

    // Up to count bytes of the data chunk, 0 once its end is reached.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Never moves; returns the position within the data chunk.
    std::int64_t Seek(std::int64_t offset, pw::SeekOrigin origin) override;
    std::int64_t Size() override { return dataSize_; }

    // The "fmt " chunk as a format record (a 16-byte PCM chunk has extra size 0).
    const TWaveFormatEx& Format() const { return format_; }
    // The bytes of the "fmt " chunk as read (at most 4096).
    const std::string& FormatBytes() const { return formatBytes_; }
    std::int64_t DataStart() const { return dataStart_; }

private:
    int ParseHeader();
    int FindChunk(const char* id, std::int64_t searchLength, std::uint32_t& size,
                  std::int64_t& headerPosition);
    // Reads and drops count bytes; returns the bytes passed.
    std::int64_t Skip(std::int64_t count);
    void Release();

    pw::ByteStream* source_;
    bool ownsSource_;
    std::int64_t sourceSize_ = -1;  // -1 when the source does not know
    std::int64_t position_ = 0;
    std::int64_t dataStart_ = 0;
    std::int64_t dataSize_ = 0;
    std::int64_t dataEnd_ = 0;
    std::string formatBytes_;
    TWaveFormatEx format_;
    std::unique_ptr<unsigned char[]> skipBuffer_;
};

class TWaveWriterStream : public pw::ByteStream {
public:
    // Writes the header into destination (not owned) at once, with
    // expectedDataSize as the data size; raises EWaveStream (code 11) when a
    // header write falls short.
    TWaveWriterStream(pw::ByteStream* destination, std::int64_t expectedDataSize,
                      const TWaveFormatEx& format, bool patchOnClose);
    // Closes, ignoring a failure: call Close first to learn about it.
    ~TWaveWriterStream() override;
    TWaveWriterStream(const TWaveWriterStream&) = delete;
    TWaveWriterStream& operator=(const TWaveWriterStream&) = delete;

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    // One write to the destination; 0 once closed.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // No repositioning: offset 0 from the current position gives the bytes
    // written so far, header included; anything else -1.
    std::int64_t Seek(std::int64_t offset, pw::SeekOrigin origin) override;
    // While open the larger of the expected and the written data size; once
    // closed the written data size.
    std::int64_t Size() override;

    // Marks the writer closed and, with patch-on-close, rewrites the two size
    // fields from the data written. 0 on success, else a failure code (3 no
    // destination, 4 cannot position, 11 short write). A second call returns 0.
    int Close();

    std::int64_t HeaderLength() const { return headerLength_; }
    std::int64_t AudioBytesWritten() const { return audioWritten_; }
    std::int64_t TotalWritten() const { return totalWritten_; }

private:
    bool WriteAll(const void* bytes, std::int64_t count);
    bool WriteU32(std::uint32_t value);

    pw::ByteStream* destination_;
    std::int64_t totalWritten_ = 0;
    std::int64_t dataSize_;
    std::int64_t headerLength_ = 0;
    std::int64_t audioWritten_ = 0;
    bool patchOnClose_;
    std::string formatBytes_;
    bool closed_ = false;
};
