#pragma once
// Conversion between wave formats, in place of the platform's audio
// compression manager:
// - TPcmToAcm converts PCM to PCM of another rate (libsoxr), channel count and
//   bit depth (our own code; channels are mixed down before resampling and
//   up after it); TAcmEncoderStream pulls PCM from a source stream through it.
// - TAcmToPCM decodes a compressed wave format, chosen by its format tag, to
//   16-bit PCM with libavcodec (loaded when first needed); TAcmDecoderStream
//   pulls the compressed bytes from a source stream through it.
// Conversion runs in blocks of about a quarter second; nothing holds a whole clip.

#include "audio/wave_format.h"
#include "platform/bytestream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class EPcmToAcm : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EAcmEncoderStream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EAcmToPCM : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EAcmDecoderStream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- PCM to PCM -------------------------------------------------------------

class TPcmToAcm {
public:
    // The largest extra size a destination format record may carry.
    static constexpr std::uint16_t kMaxExtraSize = 256;

    // destinationBlockSize is D, the bytes of output one block aims at.
    TPcmToAcm(const TWaveFormatEx& sourceFormat, std::uint32_t destinationBlockSize,
              const TWaveFormatEx& destinationFormat);
    ~TPcmToAcm();
    TPcmToAcm(const TPcmToAcm&) = delete;
    TPcmToAcm& operator=(const TPcmToAcm&) = delete;

    // True when open (also when it was open already); false with LastError set.
    bool Open();
    // Converts count bytes of source PCM (partial frames are kept for the next
    // call); a count of 0 ends the data and drains the resampler. Returns the
    // bytes placed in Output(). Raises EPcmToAcm.
    std::int64_t ConvertBlock(const void* bytes, std::int64_t count);
    const unsigned char* Output() const { return output_.data(); }
    // True when it was open and closed without error; later calls do nothing.
    bool Close();
    bool IsOpen() const { return open_; }
    const std::string& LastError() const { return lastError_; }

    // S, the source bytes that make about D bytes of output (known once open).
    std::uint32_t SourceBlockSize() const { return sourceBlock_; }
    std::uint32_t DestinationBlockSize() const { return destinationBlock_; }

private:
    struct Resampler;
    void ConvertFrames(const unsigned char* frames, std::size_t count);
    void Emit(const float* samples, std::size_t frames);

    std::string lastError_;
    TWaveFormatEx source_;
    TWaveFormatEx destination_;
    std::uint32_t sourceBlock_ = 0;
    std::uint32_t destinationBlock_;
    std::vector<unsigned char> output_;
    std::size_t produced_ = 0;
    bool open_ = false;
    bool ended_ = false;
    std::vector<unsigned char> carry_;  // a partial source frame
    int mixChannels_ = 0;               // channels while resampling
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> mixed_, resampled_;
};

class TAcmEncoderStream : public pw::ByteStream {
public:
    // Raises EAcmEncoderStream when the source is not PCM or the conversion
    // cannot be opened. The source is not owned.
    TAcmEncoderStream(const TWaveFormatEx& sourceFormat, std::int64_t sourceSize,
                      pw::ByteStream* source, const TWaveFormatEx& destinationFormat);
    ~TAcmEncoderStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Never moves: 0 from the beginning, Size from the end, else the bytes delivered.
    std::int64_t Seek(std::int64_t offset, pw::SeekOrigin origin) override;
    // The estimate, or the bytes delivered once more or at the end.
    std::int64_t Size() override;
    const TWaveFormatEx& OutputFormat() const { return destination_; }

private:
    pw::ByteStream* source_;
    TWaveFormatEx destination_;
    TWaveFormatEx sourceFormat_;
    std::unique_ptr<TPcmToAcm> converter_;
    std::vector<unsigned char> input_;
    std::uint32_t sourceBlock_ = 0;
    std::uint32_t destinationBlock_ = 0;
    std::int64_t available_ = 0;
    std::int64_t availableStart_ = 0;
    bool end_ = false;
    std::int64_t sizeEstimate_ = 0;
    std::int64_t delivered_ = 0;
};

// ---- Compressed to PCM --------------------------------------------------------

class TAcmToPCM {
public:
    // The largest extra size a source format record may carry.
    static constexpr std::uint16_t kMaxExtraSize = 128;

    // Raises EAcmToPCM when no decoder is known for the format's tag or the
    // format is unusable.
    explicit TAcmToPCM(const TWaveFormatEx& sourceFormat);
    ~TAcmToPCM();
    TAcmToPCM(const TAcmToPCM&) = delete;
    TAcmToPCM& operator=(const TAcmToPCM&) = delete;

    // Opens the decoder for blocks of sourceBlockSize bytes and estimates the
    // PCM size of sourceTotal bytes; returns the destination block size.
    // Opening an open converter does nothing. Raises EAcmToPCM.
    std::uint32_t Open(std::uint32_t sourceBlockSize, std::int64_t sourceTotal);

    struct Result {
        std::int64_t produced = 0;  // bytes appended to the output
        std::int64_t pending = 0;   // source bytes held, not yet decoded
    };
    // Decodes count bytes (after those still pending), appending PCM to
    // output; final decodes what is left and drains the decoder. Raises EAcmToPCM.
    Result Decode(const void* bytes, std::int64_t count, bool final,
                  std::vector<unsigned char>& output);
    void Close();

    std::int64_t Estimate() const { return estimate_; }
    const TWaveFormatEx& DestinationFormat() const { return destination_; }

private:
    struct Codec;
    // Decodes bytes; returns how many were taken.
    std::int64_t Feed(const unsigned char* bytes, std::int64_t count, bool last,
                      std::vector<unsigned char>& output);

    TWaveFormatEx source_;
    TWaveFormatEx destination_;
    int codecId_ = 0;
    std::uint32_t sourceBlock_ = 0;
    std::uint32_t destinationBlock_ = 0;
    std::int64_t estimate_ = 0;
    std::vector<unsigned char> pending_;
    std::int64_t pendingCount_ = 0;
    std::unique_ptr<Codec> codec_;
    bool open_ = false;
    bool flushed_ = false;
};

class TAcmDecoderStream : public pw::ByteStream {
public:
    // Without a source nothing is set up and Read returns 0. Raises
    // EAcmDecoderStream for a missing or inconsistent format, EAcmToPCM when it
    // cannot be decoded. The source is not owned.
    TAcmDecoderStream(const TWaveFormatEx* sourceFormat, pw::ByteStream* source,
                      std::int32_t sourceSize);
    ~TAcmDecoderStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, pw::SeekOrigin origin) override;
    std::int64_t Size() override;
    const TWaveFormatEx& OutputFormat() const { return outputFormat_; }

private:
    void Refill();

    std::int32_t sourceSize_;
    pw::ByteStream* source_;
    std::unique_ptr<TAcmToPCM> converter_;
    TWaveFormatEx outputFormat_;
    std::uint32_t destinationBlock_ = 0;
    std::vector<unsigned char> output_;
    std::int64_t available_ = 0;
    std::int64_t availableStart_ = 0;
    std::uint32_t sourceBlock_ = 0;
    std::vector<unsigned char> input_;
    bool end_ = true;
    std::int64_t delivered_ = 0;
    std::int64_t lastRead_ = 0;
    std::int64_t pending_ = 0;
};
