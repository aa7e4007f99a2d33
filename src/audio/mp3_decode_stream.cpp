/*
 * Decodes MPEG audio from a source stream into 16-bit PCM a piece at a time. Construction skips an
 * ID3v2 tag, fills the 4096-byte input buffer, asks the decoder library for the format and the
 * output buffer size, then opens the decoder; a throw at any point releases everything. Read
 * drives DecodeStep, which tops up the input, runs one conversion and shifts unused input to the
 * front; PCM either lands straight in the caller's buffer or waits in the output buffer. Position
 * and Size come from input consumed times a byte ratio, not from counting PCM.
 */
#include "audio/mp3_decode_stream.h"

#include "platform/little_endian.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char* const kNoAudio = "The mp3 decoder is unable to locate the start of valid MP3 audio!";
const char* const kCannotOpen = "The mp3 decoder is unable to decode the audio!";
const char* const kCannotDecode = "The mp3 decoder is unable to decode the remaining audio!";

// The ID3v2 header: the text ID3, version and flag bytes, then four size bytes of seven bits each.
constexpr int kId3HeaderSize = 10;

}  // namespace

TFRMP3DecodeStream::TFRMP3DecodeStream(pw::ByteStream* source, std::int64_t sourceSize,
                                       bool ownsSource)
    : source_(source),
      ownsSource_(ownsSource),
      sourceSize_(sourceSize),
      input_(new unsigned char[kInputBufferSize]) {
    // A throwing constructor skips the destructor, so Release runs here to close the decoder and
    // free an owned source.
    try {
        Open();
    } catch (...) {
        Release();
        throw;
    }
}

TFRMP3DecodeStream::~TFRMP3DecodeStream() { Release(); }

void TFRMP3DecodeStream::Release() {
    // The flag makes Mp3Dec2Close run once, and only after a successful Mp3Dec2Open.
    if (decoderOpen_) {
        decoderOpen_ = false;
        Mp3Dec2Close(&params_);
    }
    if (ownsSource_) delete source_;
    source_ = nullptr;
    ownsSource_ = false;
    output_.reset();
    outputRecord_.buffer = nullptr;
}

std::int64_t TFRMP3DecodeStream::ReadSource(std::int64_t offset, std::int64_t count) {
    // The offset is into the input buffer; callers keep offset plus count within 4096.
    if (!source_ || count <= 0) return 0;
    return source_->Read(input_.get() + offset, count);
}

void TFRMP3DecodeStream::SkipTag() {
    tagLength_ = 0;
    // When no tag follows, these bytes stay in the buffer as the first audio input.
    inputFill_ = std::max<std::int64_t>(0, ReadSource(0, kId3HeaderSize));
    if (inputFill_ < kId3HeaderSize || std::memcmp(input_.get(), "ID3", 3) != 0) return;
    const unsigned char* b = input_.get();
    // Example: size bytes 00 00 02 01 give 2<<7 | 1 = 257, so the tag length is 267.
    const std::int64_t size = (std::int64_t{b[6] & 0x7F} << 21) |
                              (std::int64_t{b[7] & 0x7F} << 14) | (std::int64_t{b[8] & 0x7F} << 7) |
                              std::int64_t{b[9] & 0x7F};
    tagLength_ = kId3HeaderSize + size;
    // The tag body is read over the buffer start and discarded; the loop also stops early when the
    // source ends.
    inputFill_ = 0;
    for (std::int64_t left = size; left > 0;) {
        const std::int64_t got = ReadSource(0, std::min(left, kInputBufferSize));
        if (got <= 0) break;
        left -= got;
    }
}

void TFRMP3DecodeStream::Open() {
    SkipTag();
    if (source_) {
        const std::int64_t got = ReadSource(inputFill_, kInputBufferSize - inputFill_);
        if (got > 0) inputFill_ += got;
    }

    unsigned char scanned[MP3DEC2_FORMAT_SIZE] = {};
    // A scan result of -1 means no frame was found in the bytes read.
    if (Mp3Dec2ScanBufferFormat(input_.get(), static_cast<std::uint32_t>(inputFill_), scanned, 0) ==
        -1)
        throw EFRMP3Stream(kNoAudio);

    const std::uint32_t avgBytes = pw::GetU32(scanned + MP3DEC2_FORMAT_AVG_BYTES_PER_SEC);
    params_ = {};
    params_.size = sizeof(Mp3Dec2Params);
    // Average bytes per second times eight: 16000 gives a bit rate of 128000.
    params_.bit_rate = avgBytes * 8u;
    params_.in_channels = pw::GetU16(scanned + MP3DEC2_FORMAT_CHANNELS);
    params_.in_samples_per_sec = pw::GetU32(scanned + MP3DEC2_FORMAT_SAMPLES_PER_SEC);
    params_.block_size = pw::GetU16(scanned + MP3DEC2_FORMAT_BLOCK_SIZE);
    params_.frames_per_block = pw::GetU16(scanned + MP3DEC2_FORMAT_FRAMES_PER_BLOCK);
    params_.out_channels = params_.in_channels;
    params_.out_samples_per_sec = params_.in_samples_per_sec;
    params_.out_bits_per_sample = 16;
    params_.reserved = 0;
    inputRecord_ = {sizeof(Mp3Dec2Buffer), static_cast<std::uint32_t>(inputFill_), 0, input_.get()};
    outputRecord_ = {sizeof(Mp3Dec2Buffer), 0, 0, nullptr};

    // The size call reports the capacity needed in outputRecord_.available; a capacity of 0 counts
    // as no audio.
    if (Mp3Dec2BufferSize(&params_, &inputRecord_, &outputRecord_,
                          static_cast<std::uint32_t>(inputFill_)) != 0 ||
        outputRecord_.available == 0)
        throw EFRMP3Stream(kNoAudio);
    outputCapacity_ = outputRecord_.available;
    output_.reset(new unsigned char[outputCapacity_]);
    outputRecord_.buffer = output_.get();

    outputFormat_ = TWaveFormatEx::Pcm(static_cast<std::uint16_t>(params_.out_channels),
                                       params_.out_samples_per_sec, 16);
    const double mp3BytesPerSecond = params_.bit_rate / 8.0;
    // Example: 176400 output bytes per second at a bit rate of 128000 (16000 bytes) give a ratio
    // of 11.025; a 1000000-byte source with a 267-byte tag then estimates trunc(11.025 × 999733) =
    // 11022056. A rate of 8 bits per second or less gives ratio 0, so Size and Position stay 0.
    byteRatio_ = mp3BytesPerSecond > 1 ? outputFormat_.avgBytesPerSec / mp3BytesPerSecond : 0.0;
    sizeEstimate_ = static_cast<std::int64_t>(
        std::trunc(byteRatio_ * static_cast<double>(sourceSize_ - tagLength_)));
    if (sizeEstimate_ < 0) sizeEstimate_ = 0;

    if (Mp3Dec2Open(&params_, 0) != 0) throw EFRMP3Stream(kCannotOpen);
    decoderOpen_ = true;
    // The bytes already in the input buffer are kept; the first DecodeStep offers them to the
    // decoder.
    inputRecord_.available = 0;
    inputRecord_.used = 0;
    outputRecord_.used = 0;
    endOfInput_ = false;
}

bool TFRMP3DecodeStream::DecodeStep(unsigned char* target) {
    // A read of 0 or less marks the input as ended for good; no further reads follow.
    if (!endOfInput_ && inputFill_ < kInputBufferSize) {
        const std::int64_t got = ReadSource(inputFill_, kInputBufferSize - inputFill_);
        if (got > 0)
            inputFill_ += got;
        else
            endOfInput_ = true;
    }
    // With the input exhausted the call still runs with no input: frames
    // still inside the decoder come out.
    inputRecord_.available = static_cast<std::uint32_t>(inputFill_);
    inputRecord_.used = 0;
    outputRecord_.used = 0;
    outputRecord_.available = outputCapacity_;
    // The target is swapped in for this one call and restored after it, so between calls the
    // record points at the owned buffer.
    outputRecord_.buffer = target;
    const std::int32_t rc = Mp3Dec2Convert(&params_, &inputRecord_, &outputRecord_);
    outputRecord_.buffer = output_.get();
    if (rc != 0) throw EFRMP3Stream(kCannotDecode);
    // The counts are clamped to what was offered.
    const std::int64_t consumed = std::min<std::int64_t>(inputRecord_.used, inputFill_);
    const std::uint32_t produced = std::min(outputRecord_.used, outputCapacity_);
    if (consumed > 0) {
        consumedTotal_ += consumed;
        // Unused input moves to the front so the next top-up appends after it.
        if (consumed < inputFill_)
            std::memmove(input_.get(), input_.get() + consumed,
                         static_cast<std::size_t>(inputFill_ - consumed));
        inputFill_ -= consumed;
        inputRecord_.available = static_cast<std::uint32_t>(inputFill_);
        inputRecord_.used = 0;
    }
    lastProduced_ = produced;
    // Only PCM decoded into the owned buffer waits; direct output was already counted through
    // lastProduced_.
    if (target == output_.get()) {
        outputStart_ = 0;
        outputWaiting_ = produced;
    }
    return consumed > 0 || produced > 0;
}

std::int64_t TFRMP3DecodeStream::Read(void* buffer, std::int64_t count) {
    // Returns 0 after Release or when decoding never opened.
    if (!output_ || !source_ || !decoderOpen_ || count <= 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::int64_t delivered = 0;
    while (delivered < count) {
        if (outputWaiting_ == 0) {
            if (drained_) break;
            // With room for a whole output buffer the decoder writes straight
            // into the caller's buffer, in the same calls and capacity.
            const bool direct = count - delivered >= outputCapacity_;
            const bool progressed = DecodeStep(direct ? out + delivered : output_.get());
            if (direct) delivered += lastProduced_;
            if (!progressed) {
                // After the end of the input the decoder may keep a few bytes
                // it cannot use: the stream ends.
                if (endOfInput_) {
                    drained_ = true;
                    break;
                }
                // A full input buffer that the decoder will not take while more
                // input follows is an error rather than an endless loop.
                if (inputFill_ >= kInputBufferSize) throw EFRMP3Stream(kCannotDecode);
            }
            continue;
        }
        // Hands out waiting PCM first, moving outputStart_ forward until the waiting count reaches
        // 0.
        const std::int64_t n = std::min<std::int64_t>(count - delivered, outputWaiting_);
        std::memcpy(out + delivered, output_.get() + outputStart_, static_cast<std::size_t>(n));
        delivered += n;
        outputStart_ += static_cast<std::uint32_t>(n);
        outputWaiting_ -= static_cast<std::uint32_t>(n);
    }
    return delivered;
}

std::int64_t TFRMP3DecodeStream::Position() {
    const auto position =
        static_cast<std::int64_t>(std::trunc(byteRatio_ * static_cast<double>(consumedTotal_)));
    // Raising the estimate keeps Size from ever falling below Position.
    if (position > sizeEstimate_) sizeEstimate_ = position;
    return position;
}

std::int64_t TFRMP3DecodeStream::Seek(std::int64_t offset, pw::SeekOrigin origin) {
    // Seek never moves the stream; any non-zero offset just reports the current position.
    if (offset != 0) return Position();
    switch (origin) {
        case pw::SeekOrigin::Beginning:
            return 0;
        case pw::SeekOrigin::Current:
            return Position();
        case pw::SeekOrigin::End:
            return Size();
    }
    // Reached only for origin values outside the three named ones.
    return Position();
}
