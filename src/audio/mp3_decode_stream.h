#pragma once
// TFRMP3DecodeStream: a read-only, forward-only stream of 16-bit PCM decoded
// from a source stream of MPEG audio (layers I to III) through the decoder
// library. A leading ID3v2 tag is skipped; the format is learnt from the first
// 4096 bytes after it; the PCM length is estimated from the source size and
// the bit rate. The source is read 4096 bytes at a time, never whole.

#include "audio/mp3_decoder_library.h"
#include "audio/wave_format.h"
#include "platform/bytestream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

class EFRMP3Stream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFRMP3DecodeStream : public pw::ByteStream {
public:
    static constexpr std::int64_t kInputBufferSize = 4096;

    // Opens the decoder over source (sourceSize bytes). Raises EFrMp3 when the
    // library cannot be bound, EFRMP3Stream when the source holds no MP3 audio
    // the decoder accepts; nothing stays open then (an owned source is freed).
    TFRMP3DecodeStream(pw::ByteStream* source, std::int64_t sourceSize, bool ownsSource);
    ~TFRMP3DecodeStream() override;
    TFRMP3DecodeStream(const TFRMP3DecodeStream&) = delete;
    TFRMP3DecodeStream& operator=(const TFRMP3DecodeStream&) = delete;

    // PCM bytes, interleaved, 16-bit little-endian; 0 at the end.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Never moves: returns 0, Position or Size as the origin asks (Position for
    // any non-zero offset).
    std::int64_t Seek(std::int64_t offset, pw::SeekOrigin origin) override;
    // The size estimate, raised to Position once Position has passed it.
    std::int64_t Size() override { return sizeEstimate_; }
    // PCM bytes matching the input consumed so far: Trunc(ratio × consumed).
    std::int64_t Position() override;

    const TWaveFormatEx& OutputFormat() const { return outputFormat_; }
    std::int64_t TagLength() const { return tagLength_; }
    double ByteRatio() const { return byteRatio_; }

private:
    void Open();
    void SkipTag();
    std::int64_t ReadSource(std::int64_t offset, std::int64_t count);
    // One decoder call writing up to the output capacity at target (the output
    // buffer, where the PCM then waits, or the caller's); returns true when it
    // consumed input or produced PCM.
    bool DecodeStep(unsigned char* target);
    void Release();

    pw::ByteStream* source_;
    bool ownsSource_;
    std::int64_t sourceSize_;
    std::unique_ptr<unsigned char[]> input_;
    std::int64_t inputFill_ = 0;
    std::unique_ptr<unsigned char[]> output_;
    std::uint32_t outputCapacity_ = 0;
    std::uint32_t outputStart_ = 0;    // first waiting PCM byte
    std::uint32_t outputWaiting_ = 0;  // PCM bytes decoded, not yet delivered
    std::uint32_t lastProduced_ = 0;   // PCM bytes of the last decoder call
    Mp3Dec2Params params_{};
    Mp3Dec2Buffer inputRecord_{};
    Mp3Dec2Buffer outputRecord_{};
    bool decoderOpen_ = false;
    std::int64_t tagLength_ = 0;
    std::int64_t consumedTotal_ = 0;
    TWaveFormatEx outputFormat_;
    double byteRatio_ = 0;
    bool endOfInput_ = false;
    bool drained_ = false;  // the decoder yielded nothing more after the end of input
    std::int64_t sizeEstimate_ = 0;
};
