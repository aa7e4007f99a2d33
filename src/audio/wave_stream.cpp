/*
 * Reads and writes RIFF wave files over a byte stream. The reader's constructor runs ParseHeader,
 * which checks the RIFF/WAVE header, finds the "fmt " and "data" chunks through FindChunk and Skip
 * while tracking position_ itself, and then limits Read to the data chunk. The writer's
 * constructor writes a full header with the expected data size, and Write appends the audio. When
 * patching is asked for, Close seeks back and puts the real sizes in place. Failures are integer
 * codes, which WaveStreamErrorText turns into messages and EWaveStream carries.
 */
#include "audio/wave_stream.h"

#include "platform/little_endian.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::int64_t kSkipBufferSize = 8192;
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Values are clamped to the uint32 range, so 5 GiB is stored as 4294967295 and does not wrap.
std::uint32_t ClampU32(std::int64_t v) {
    return v < 0 ? 0 : v > std::int64_t{kMaxU32} ? kMaxU32 : static_cast<std::uint32_t>(v);
}

// The RIFF size of a file whose format record is formatLength bytes and whose
// data chunk holds dataSize bytes.
std::uint32_t RiffSize(std::int64_t formatLength, std::int64_t dataSize) {
    // The total counts "WAVE", the fmt chunk with its header and pad byte, and the data chunk
    // header. A 16-byte PCM format with 1000 data bytes gives 4 + 24 + 8 + 1000 = 1036.
    return ClampU32(4 + (8 + formatLength + (formatLength & 1)) + 8 + dataSize);
}

}  // namespace

EWaveStream::EWaveStream(int code) : std::runtime_error(WaveStreamErrorText(code)), code_(code) {}

std::string WaveStreamErrorText(int code) {
    switch (code) {
        case 0:
            return "";
        case 2:
            return "Unable to read the wave stream!";
        case 4:
            return "Unable to position the wave stream!";
        case 5:
            return "End of the wave stream reached!";
        case 6:
            return "Invalid riff format in stream!";
        case 7:
            return "Invalid wave format in stream!";
        case 8:
            return "Incomplete wave format information in stream!";
        case 14:
            return "Unable to read from wave stream";
        // Every code not listed here, such as 3 or 11 from the writer, gets this default text.
        default:
            return "Unable to read wave stream!";
    }
}

// ---- Reader -------------------------------------------------------------------

TWaveReaderStream::TWaveReaderStream(pw::ByteStream* source, bool ownsSource)
    : source_(source), ownsSource_(ownsSource) {
    // A constructor that throws runs no destructor, so Release is called here before raising. A
    // null source fails with code 2.
    const int code = source_ ? ParseHeader() : 2;
    if (code != 0) {
        Release();
        throw EWaveStream(code);
    }
}

TWaveReaderStream::~TWaveReaderStream() { Release(); }

void TWaveReaderStream::Release() {
    skipBuffer_.reset();
    if (ownsSource_) delete source_;
    source_ = nullptr;
    ownsSource_ = false;
}

// Skip stops early at the source's end, so callers compare position_ with where they expected to
// land.
std::int64_t TWaveReaderStream::Skip(std::int64_t count) {
    if (!skipBuffer_) skipBuffer_.reset(new unsigned char[kSkipBufferSize]);
    std::int64_t passed = 0;
    while (passed < count) {
        const std::int64_t got =
            source_->Read(skipBuffer_.get(), std::min(count - passed, kSkipBufferSize));
        if (got <= 0) break;
        passed += got;
        position_ += got;
    }
    return passed;
}

int TWaveReaderStream::FindChunk(const char* id, std::int64_t searchLength, std::uint32_t& size,
                                 std::int64_t& headerPosition) {
    const std::int64_t searchEnd = position_ + searchLength;
    for (;;) {
        unsigned char header[8];
        const std::int64_t got = source_->Read(header, 8);
        if (got > 0) position_ += got;
        // A short header means the source has ended, which gives code 5.
        if (got < 8) return 5;
        if (std::memcmp(header, id, 4) == 0) {
            size = pw::GetU32(header + 4);
            headerPosition = position_ - 8;
            return 0;
        }
        // Chunks are padded to an even length, so an odd size moves one byte further: a chunk of
        // size 25 is passed with 26.
        const std::int64_t move = std::int64_t{pw::GetU32(header + 4)} + (header[4] & 1);
        const std::int64_t expected = position_ + move;
        // A size that points past the end of the source is caught before any
        // byte of it is read.
        if (sourceSize_ >= 0 && expected > sourceSize_) return 4;
        Skip(move);
        if (position_ != expected) return 4;
        // The search gives up with code 8 once it passes searchLength bytes from its start.
        if (position_ >= searchEnd) return 8;
    }
}

int TWaveReaderStream::ParseHeader() {
    sourceSize_ = source_->Size();
    if (sourceSize_ >= 0) {
        const std::int64_t at = source_->Position();
        if (at > 0) sourceSize_ -= at;  // sizes count from where the wave file starts
    }
    // "RIFF" is only looked for as the very first chunk.
    unsigned char riff[12];
    std::int64_t got = 0;
    while (got < 12) {
        const std::int64_t n = source_->Read(riff + got, 12 - got);
        if (n <= 0) break;
        got += n;
    }
    position_ += got;
    // ParseHeader turns every FindChunk failure into 7 as well, so the constructor can only raise
    // 2, 5, 7 or 14.
    if (got < 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return 7;
    const std::uint32_t riffSize = pw::GetU32(riff + 4);

    std::uint32_t fmtSize = 0;
    std::int64_t fmtAt = 0;
    if (FindChunk("fmt ", riffSize, fmtSize, fmtAt) != 0) return 7;
    // At most kMaxFormatLength bytes of the fmt chunk are kept; the rest is skipped below.
    const std::int64_t formatLength = std::min<std::int64_t>(fmtSize, kMaxFormatLength);
    formatBytes_.assign(static_cast<std::size_t>(formatLength), '\0');
    std::int64_t read = 0;
    while (read < formatLength) {
        const std::int64_t n = source_->Read(formatBytes_.data() + read, formatLength - read);
        if (n <= 0) break;
        read += n;
    }
    position_ += read;
    if (read < formatLength) return 14;
    format_ = TWaveFormatEx::FromBytes(formatBytes_.data(), formatBytes_.size());
    // The rest of a long "fmt " chunk and the pad byte of an odd one are
    // passed, so the search for "data" starts at the next chunk header.
    const std::int64_t rest = std::int64_t{fmtSize} - formatLength + (fmtSize & 1);
    if (rest > 0) {
        const std::int64_t expected = position_ + rest;
        if (sourceSize_ >= 0 && expected > sourceSize_) return 7;
        Skip(rest);
        if (position_ != expected) return 7;
    }

    std::uint32_t dataSize = 0;
    std::int64_t dataAt = 0;
    // A RIFF size of 0 limits the data search to 65536 bytes.
    if (FindChunk("data", riffSize == 0 ? 65536 : riffSize, dataSize, dataAt) != 0) return 7;
    dataStart_ = dataAt + 8;
    if (position_ < dataStart_) Skip(dataStart_ - position_);
    if (position_ != dataStart_) return 5;
    dataSize_ = dataSize;
    if (sourceSize_ >= 0)
        dataSize_ = std::min(dataSize_, std::max<std::int64_t>(0, sourceSize_ - dataStart_));
    dataEnd_ = dataStart_ + dataSize_;
    return 0;
}

std::int64_t TWaveReaderStream::Read(void* buffer, std::int64_t count) {
    if (!source_) return 0;
    // Read never passes dataEnd_, so chunks after the data stay unread. A negative result from the
    // source is reported as 0.
    count = std::min(count, dataEnd_ - position_);
    if (count <= 0) return 0;
    const std::int64_t got = source_->Read(buffer, count);
    if (got > 0) position_ += got;
    return std::max<std::int64_t>(got, 0);
}

std::int64_t TWaveReaderStream::Seek(std::int64_t, pw::SeekOrigin) {
    // Seek ignores its arguments and only reports how many audio bytes have been read.
    return position_ - dataStart_;
}

// ---- Writer -------------------------------------------------------------------

TWaveWriterStream::TWaveWriterStream(pw::ByteStream* destination, std::int64_t expectedDataSize,
                                     const TWaveFormatEx& format, bool patchOnClose)
    : destination_(destination),
      dataSize_(expectedDataSize),
      patchOnClose_(patchOnClose),
      formatBytes_(format.ToBytes()) {
    const auto formatLength = static_cast<std::int64_t>(formatBytes_.size());
    // For PCM the header is 12 + 8 + 16 + 8 = 44 bytes. An odd format length gets one pad byte,
    // the same one RiffSize counts.
    const bool ok = WriteAll("RIFF", 4) && WriteU32(RiffSize(formatLength, dataSize_)) &&
                    WriteAll("WAVE", 4) && WriteAll("fmt ", 4) &&
                    WriteU32(static_cast<std::uint32_t>(formatLength)) &&
                    WriteAll(formatBytes_.data(), formatLength) &&
                    ((formatLength & 1) == 0 || WriteAll("\0", 1)) && WriteAll("data", 4) &&
                    WriteU32(ClampU32(dataSize_));
    if (!ok) {
        // closed_ is set so that the destructor's Close does not patch a partial header.
        closed_ = true;
        throw EWaveStream(11);
    }
    // The header went through Write, which also counts audio, so audioWritten_ is reset here.
    // headerLength_ keeps the header's length, which is 44 for PCM.
    audioWritten_ = 0;
    headerLength_ = totalWritten_;
}

TWaveWriterStream::~TWaveWriterStream() { Close(); }

bool TWaveWriterStream::WriteAll(const void* bytes, std::int64_t count) {
    return Write(bytes, count) == count;
}

bool TWaveWriterStream::WriteU32(std::uint32_t value) {
    unsigned char b[4];
    pw::PutU32(b, value);
    return WriteAll(b, 4);
}

std::int64_t TWaveWriterStream::Write(const void* buffer, std::int64_t count) {
    if (!destination_ || closed_ || count <= 0) return 0;
    // A negative result counts as 0 written, so WriteAll fails unless every byte was written.
    const std::int64_t written = std::max<std::int64_t>(destination_->Write(buffer, count), 0);
    totalWritten_ += written;
    audioWritten_ += written;
    return written;
}

std::int64_t TWaveWriterStream::Seek(std::int64_t offset, pw::SeekOrigin origin) {
    // Seek only reports the current offset and refuses any real move with -1.
    return offset == 0 && origin == pw::SeekOrigin::Current ? totalWritten_ : -1;
}

std::int64_t TWaveWriterStream::Size() {
    // Before Close, Size is the expected size unless more has been written; after Close it is the
    // count actually written.
    return closed_ ? audioWritten_ : std::max(dataSize_, audioWritten_);
}

int TWaveWriterStream::Close() {
    if (closed_) return 0;
    // A second Close returns 0 and writes nothing.
    closed_ = true;
    dataSize_ = audioWritten_;
    if (!destination_) return 3;
    if (!patchOnClose_) return 0;
    unsigned char b[4];
    if (destination_->Seek(4, pw::SeekOrigin::Beginning) != 4) return 4;
    pw::PutU32(b, RiffSize(static_cast<std::int64_t>(formatBytes_.size()), dataSize_));
    if (destination_->Write(b, 4) != 4) return 11;
    // The data size field is the header's last 4 bytes, at offset 40 for a 44-byte header.
    if (destination_->Seek(headerLength_ - 4, pw::SeekOrigin::Beginning) != headerLength_ - 4)
        return 4;
    pw::PutU32(b, ClampU32(dataSize_));
    if (destination_->Write(b, 4) != 4) return 11;
    return 0;
}
