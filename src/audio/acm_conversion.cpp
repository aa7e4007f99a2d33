/*
 * Converts audio in two directions behind pull-style streams. TPcmToAcm turns PCM into PCM of
 * another width, channel count or rate: whole source frames become floats, are mixed down,
 * resampled with soxr when the rates differ, then written out by Emit. TAcmEncoderStream pulls
 * blocks from a source stream through it. TAcmToPCM decodes compressed wave formats to 16-bit PCM
 * with libavcodec, bound at run time by LoadAv. It buffers input up to one source block and splits
 * it into packets in Feed. TAcmDecoderStream drives it through Refill. Each converter must be
 * opened before data is passed, and a final empty or flagged call drains what the codecs still
 * hold.
 */
#include "audio/acm_conversion.h"

#include "platform/little_endian.h"

#include <dlfcn.h>
#include <soxr.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Error texts stored as lastError_ or carried by the thrown exceptions; kEncoderCannotOpen is
// prefixed to a more specific text when the encoder stream fails to open.
const char* const kEncodeFailed = "Unable to encode audio!";
const char* const kEncoderNotPcm = "Audio encoder source format must be PCM audio!";
const char* const kEncoderCannotOpen = "Unable to encode the audio to the requested format! ";
const char* const kInvalidFormat = "Compressor error - Invalid Format";
const char* const kCannotOpenStream = "Compressor error - unable to open acm stream";
const char* const kCannotSizeStream = "Compressor error - unable to size stream";
const char* const kCannotConvertFile = "Unable to convert specified wave file!";
const char* const kNoDecoder =
    "Unable to convert specified wave file no decoder is installed for this format!";
const char* const kBlockSize = "Unable to convert specified wave file block size!";
const char* const kNoMemory = "The converter could not initialize the required memory!";
const char* const kCannotConvertData = "Unable to convert the compressed data!";
const char* const kInvalidCompressedFormat = "Invalid compressed wave format!";
const char* const kDecoderNotReady = "The acm decoder is not initialized!";
const char* const kConverterUnavailable = "Unable to start to windows audio converter!";

// libavcodec (with libavutil) is bound when a compressed wave first needs it,
// not when the program starts: it brings about ninety libraries whose loading
// costs every run tens of milliseconds, also the runs that never meet a
// compressed wave. The soname is the one of the headers built against.
#define PLUMWIRE_AV_FUNCTIONS(X)                                                             \
    X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_open2) \
    X(avcodec_send_packet) X(avcodec_receive_frame) X(av_packet_alloc) X(av_packet_free)     \
    X(av_packet_unref) X(av_new_packet) X(av_parser_init) X(av_parser_parse2)                \
    X(av_parser_close) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref)                  \
    X(av_channel_layout_default) X(av_get_bytes_per_sample) X(av_get_packed_sample_fmt)      \
    X(av_sample_fmt_is_planar) X(av_mallocz)

// One pointer per listed function, typed by decltype of the header's declaration, so calls through
// it are checked like direct calls; loaded is set only when every pointer was found.
struct AvLibrary {
#define PLUMWIRE_AV_MEMBER(name) decltype(&::name) name = nullptr;
    PLUMWIRE_AV_FUNCTIONS(PLUMWIRE_AV_MEMBER)
#undef PLUMWIRE_AV_MEMBER
    bool loaded = false;
};

// A function-local static: one shared instance, constructed on first use.
AvLibrary& AvState() {
    static AvLibrary library;
    return library;
}

// Loads the libraries once; false when they or one of the functions are
// missing (tried again on the next call).
bool LoadAv() {
    // Serialises concurrent first calls, so two threads cannot both open the library and write the
    // pointers at once.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    AvLibrary& av = AvState();
    if (av.loaded) return true;
    // The soname follows the headers' major version: major N gives "libavcodec.so.N".
    const std::string name = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    // RTLD_NOW resolves every symbol now, so a broken library fails here rather than in the middle
    // of a decode. dlsym on this handle also searches the libraries it depends on, which is how
    // the libavutil functions are found.
    void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return false;
    bool all = true;
#define PLUMWIRE_AV_RESOLVE(fn)                                                 \
    av.fn = reinterpret_cast<decltype(av.fn)>(dlsym(module, #fn));              \
    all = all && av.fn != nullptr;
    // Expands to one lookup per listed name; all stays true only if every lookup succeeded.
    PLUMWIRE_AV_FUNCTIONS(PLUMWIRE_AV_RESOLVE)
#undef PLUMWIRE_AV_RESOLVE
    if (!all) {
        // A partly resolved set is never kept: the handle is closed and every pointer reset to
        // null, so the next call starts over.
        dlclose(module);
        av = AvLibrary{};
        return false;
    }
    // The handle is never closed, so the pointers stay valid for the life of the process.
    av.loaded = true;  // stays loaded until the process ends
    return true;
}

// The bound functions; only used once LoadAv succeeded.
const AvLibrary& Av() { return AvState(); }

// Limits on block sizes, so that a damaged format cannot size huge buffers.
// The blocks are about a quarter second: 8 channels of 32-bit samples at
// 384 kHz make 3 MB a quarter second.
constexpr std::uint32_t kMaxSourceBlock = 1u << 22;
// Held as a double because it is compared with the double block size computed in TAcmToPCM::Open.
constexpr double kMaxDestinationBlock = 1u << 24;

// A PCM format this converter reads or writes: 8-bit unsigned, 16, 24 or
// 32-bit signed integer samples, whole-byte frames.
bool UsablePcm(const TWaveFormatEx& f) {
    // blockAlign must be exactly bytes per sample times channels, 4 for 16-bit stereo for example.
    // The converters rely on this when they address samples as index times width, with no padding
    // inside a frame.
    const int bits = f.bitsPerSample;
    return f.formatTag == TWaveFormatEx::kTagPcm && f.channels >= 1 && f.samplesPerSec > 0 &&
           (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
           f.blockAlign == bits / 8 * f.channels;
}

// Maps a little-endian sample to a float in [-1, 1). 8-bit data is unsigned around 128: byte 0
// gives -1.0 and byte 255 gives 0.9921875.
inline float ReadSample(const unsigned char* p, int bytes) {
    switch (bytes) {
        case 1:
            return (static_cast<int>(p[0]) - 128) * (1.0f / 128);
        case 2:
            return static_cast<std::int16_t>(p[0] | (p[1] << 8)) * (1.0f / 32768);
        // The three bytes go into the top of a 32-bit word, so bit 23 becomes the sign. The same
        // 2^-31 scale as 32-bit samples then applies: bytes 00 00 80 give 0x80000000, which is
        // -1.0.
        case 3: {
            const std::int32_t v = static_cast<std::int32_t>(
                (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
                (static_cast<std::uint32_t>(p[2]) << 24));
            return static_cast<float>(v / 2147483648.0);
        }
        // Only width 4 reaches here, since UsablePcm admits widths 1 to 4 only.
        default:
            return static_cast<float>(static_cast<std::int32_t>(pw::GetU32(p)) / 2147483648.0);
    }
}

// The inverse of ReadSample. The value is clamped, scaled by 2^(bits-1), rounded by lrint in the
// current rounding mode (half to even by default), then saturated. In 16-bit, 1.0 scales to 32768
// and is stored as 32767.
inline void WriteSample(unsigned char* p, int bytes, float x) {
    const double v = std::clamp(static_cast<double>(x), -1.0, 1.0);
    switch (bytes) {
        case 1:
            // -1.0 gives 0, and 1.0 gives 256, saturated to 255.
            p[0] = static_cast<unsigned char>(std::clamp(std::lrint(v * 128) + 128, 0L, 255L));
            break;
        case 2: {
            const long s = std::clamp(std::lrint(v * 32768), -32768L, 32767L);
            p[0] = static_cast<unsigned char>(s);
            p[1] = static_cast<unsigned char>(s >> 8);
            break;
        }
        case 3: {
            const long s = std::clamp(std::lrint(v * 8388608), -8388608L, 8388607L);
            p[0] = static_cast<unsigned char>(s);
            p[1] = static_cast<unsigned char>(s >> 8);
            p[2] = static_cast<unsigned char>(s >> 16);
            break;
        }
        // long long, because 2^31 does not fit a 32-bit long; 1.0 becomes 2147483648 and is
        // saturated to 2147483647.
        default: {
            const long long s =
                std::clamp(std::llrint(v * 2147483648.0), -2147483648LL, 2147483647LL);
            pw::PutU32(p, static_cast<std::uint32_t>(s));
        }
    }
}

// nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5 gives
// 2 and 3.5 gives 4.
std::int64_t RoundHalfEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

constexpr float kFrom16 = 1.0f / 32768;

// The same value as ReadSample(p, 2), without the width switch, for the 16-bit hot loops.
inline float Sample16(const unsigned char* p) {
    return static_cast<std::int16_t>(p[0] | (p[1] << 8)) * kFrom16;
}

// n float samples as 16-bit little-endian PCM, exactly as WriteSample(p, 2, x)
// writes each: the value clamped to [-1, 1], times 32768, rounded half to
// even, clamped to 16 bits. Scaling a float by 2^15 is exact in float as in
// double, and the rounding and the saturating pack are those of the default
// floating-point environment, so four at a time give the same bytes.
void WriteSamples16(unsigned char* out, const float* samples, std::size_t n) {
    // Shared by the vector loop and the scalar tail: the tail writes the last n % 8 samples, or
    // all of them when SSE2 is absent.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32768.0f);
    // min and max return their second operand when one is NaN: a NaN passes
    // the clamp as it does in WriteSample, and becomes -32768 in both.
    auto scaled = [&](const float* p) {
        return _mm_mul_ps(_mm_max_ps(low, _mm_min_ps(high, _mm_loadu_ps(p))), scale);
    };
    // Eight samples a pass: two registers of four floats become eight 32-bit integers, packed into
    // eight 16-bit values, 16 bytes in all.
    for (; i + 8 <= n; i += 8) {
        const __m128 a = scaled(samples + i);
        const __m128 b = scaled(samples + i + 4);
        // _mm_cvtps_epi32 rounds by the MXCSR mode, half to even by default. _mm_packs_epi32
        // saturates, so 1.0 times 32768 becomes 32767, as WriteSample's clamp gives.
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), packed);
    }
#endif
    for (; i < n; ++i) WriteSample(out + 2 * i, 2, samples[i]);
}

}  // namespace

// ---- TPcmToAcm ------------------------------------------------------------------

struct TPcmToAcm::Resampler {
    // Owns the soxr handle; deleting the Resampler frees it, so resetting resampler_ releases the
    // resampler.
    soxr_t soxr = nullptr;
    ~Resampler() {
        if (soxr) soxr_delete(soxr);
    }
};

// Keeps copies of both formats. The destination block is the requested byte size, adjusted below
// for two format tags.
TPcmToAcm::TPcmToAcm(const TWaveFormatEx& sourceFormat, std::uint32_t destinationBlockSize,
                     const TWaveFormatEx& destinationFormat)
    : source_(sourceFormat),
      destination_(destinationFormat),
      destinationBlock_(destinationBlockSize) {
    // The source is handled as plain PCM, so its extra bytes are dropped.
    source_.extraSize = 0;
    source_.extra.clear();
    // These are the two tags CodecForFormat maps to MPEG audio. For them the block is raised to at
    // least 4608 bytes with two channels and 2304 otherwise.
    if (destination_.formatTag == 0x50 || destination_.formatTag == 0x55)
        destinationBlock_ =
            std::max<std::uint32_t>(destinationBlock_, destination_.channels == 2 ? 4608 : 2304);
}

// Close on a converter that was never opened just returns false.
TPcmToAcm::~TPcmToAcm() { Close(); }

// Validates both formats, sizes the source block from the destination block, and creates a
// resampler when the rates differ. A second call on an open converter changes nothing.
bool TPcmToAcm::Open() {
    if (open_) return true;
    if (!UsablePcm(source_)) {
        lastError_ = kInvalidFormat;
        return false;
    }
    // The destination's extra size is bounded even though only PCM destinations are accepted
    // below.
    if (destination_.extraSize > kMaxExtraSize) {
        lastError_ = kInvalidFormat;
        return false;
    }
    const int sc = source_.channels, dc = destination_.channels;
    // Channels pass through when the counts are equal. Otherwise one side must be mono: N to 1
    // averages, 1 to N repeats. A 2 to 6 conversion is refused.
    if (!UsablePcm(destination_) || !(sc == dc || sc == 1 || dc == 1)) {
        lastError_ = kCannotOpenStream;
        return false;
    }
    // The source block is sized to yield one destination block. For example, 44100 bytes of 16-bit
    // stereo at 44100 Hz is 11025 frames; from 22050 Hz that needs ceil(5512.5) = 5513 source
    // frames, or 11026 bytes of 16-bit mono.
    const std::uint32_t destinationFrames = destinationBlock_ / destination_.blockAlign;
    const double sourceFrames = std::ceil(static_cast<double>(destinationFrames) *
                                          source_.samplesPerSec / destination_.samplesPerSec);
    // destinationFrames is 0 when the block is smaller than one destination frame.
    if (destinationFrames == 0 || sourceFrames * source_.blockAlign > kMaxSourceBlock) {
        lastError_ = kCannotSizeStream;
        return false;
    }
    sourceBlock_ = static_cast<std::uint32_t>(sourceFrames) * source_.blockAlign;
    // Mixing down happens before resampling and repeating channels after it, so soxr only handles
    // the smaller channel count.
    mixChannels_ = std::min(sc, dc);
    resampler_.reset();
    // With equal rates no resampler is made, and ConvertFrames hands the mixed frames straight to
    // Emit.
    if (source_.samplesPerSec != destination_.samplesPerSec) {
        auto resampler = std::make_unique<Resampler>();
        soxr_error_t error = nullptr;
        // Interleaved 32-bit floats in and out, the layout that mixed_ and Emit use.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler->soxr =
            soxr_create(source_.samplesPerSec, destination_.samplesPerSec,
                        static_cast<unsigned>(mixChannels_), &error, &io, &quality, nullptr);
        // On failure the local unique_ptr frees any handle, resampler_ stays empty and open_ stays
        // false.
        if (error || !resampler->soxr) {
            lastError_ = kCannotOpenStream;
            return false;
        }
        resampler_ = std::move(resampler);
    }
    // Room for one destination block; Emit grows it when the resampler produces more.
    output_.assign(destinationBlock_, 0);
    produced_ = 0;
    carry_.clear();
    ended_ = false;
    open_ = true;
    return true;
}

// Returns false when already closed. It frees the buffers and the resampler; a later Open builds
// them again and resets carry and end state.
bool TPcmToAcm::Close() {
    if (!open_) return false;
    open_ = false;
    resampler_.reset();
    output_.clear();
    output_.shrink_to_fit();
    carry_.clear();
    return true;
}

// Appends frames as destination samples at offset produced_. The buffer grows to at least twice
// its size, so repeated appends rarely reallocate.
void TPcmToAcm::Emit(const float* samples, std::size_t frames) {
    const int dc = destination_.channels;
    const int bytes = destination_.bitsPerSample / 8;
    const std::size_t need = produced_ + frames * destination_.blockAlign;
    if (output_.size() < need) output_.resize(std::max(need, output_.size() * 2));
    unsigned char* out = output_.data() + produced_;
    const int mc = mixChannels_;
    // The vector path needs 16-bit output and no channel repetition. Otherwise each sample is
    // written singly, and a mono mix is read at index 0 for every destination channel.
    if (bytes == 2 && mc == dc) {
        WriteSamples16(out, samples, frames * static_cast<std::size_t>(dc));
    } else {
        for (std::size_t i = 0; i < frames; ++i)
            for (int c = 0; c < dc; ++c, out += bytes)
                WriteSample(out, bytes, samples[i * mc + (mc == dc ? c : 0)]);
    }
    produced_ = need;
}

// Converts count whole source frames: they are read into mixed_ as floats with mixChannels_
// channels, resampled if needed, then emitted.
void TPcmToAcm::ConvertFrames(const unsigned char* frames, std::size_t count) {
    const int sc = source_.channels, mc = mixChannels_;
    const int bytes = source_.bitsPerSample / 8;
    mixed_.resize(count * static_cast<std::size_t>(mc));
    float* m = mixed_.data();
    // 16-bit with equal channel counts: the frames read as one flat run of samples.
    if (bytes == 2 && sc == mc) {
        for (std::size_t i = 0, n = count * static_cast<std::size_t>(sc); i < n; ++i)
            m[i] = Sample16(frames + 2 * i);
    } else if (bytes == 2 && sc == 2) {
        // The sum as the loop below forms it: 0 + left is left exactly (an
        // integer sample times 2^-15 is never -0).
        const float scale = 1.0f / 2;
        for (std::size_t i = 0; i < count; ++i)
            m[i] = (Sample16(frames + 4 * i) + Sample16(frames + 4 * i + 2)) * scale;
    } else if (sc == mc) {
        for (std::size_t i = 0, n = count * static_cast<std::size_t>(sc); i < n; ++i)
            m[i] = ReadSample(frames + i * bytes, bytes);
    } else {  // mixed down to one channel
        const float scale = 1.0f / static_cast<float>(sc);
        for (std::size_t i = 0; i < count; ++i) {
            float sum = 0;
            for (int c = 0; c < sc; ++c) sum += ReadSample(frames + (i * sc + c) * bytes, bytes);
            m[i] = sum * scale;
        }
    }
    if (!resampler_) {
        Emit(m, count);
        return;
    }
    // Room for the expected output plus 64 frames of slack. 1000 frames from 22050 to 44100 Hz
    // gives 2064 frames.
    const std::size_t capacity =
        static_cast<std::size_t>(static_cast<double>(count) * destination_.samplesPerSec /
                                 source_.samplesPerSec) +
        64;
    resampled_.resize(capacity * static_cast<std::size_t>(mc));
    std::size_t done = 0;
    while (done < count) {
        std::size_t used = 0, made = 0;
        // soxr may take fewer input frames than offered when the output buffer fills or it holds
        // frames back, so the loop offers the rest again. A non-null return is an error.
        if (soxr_process(resampler_->soxr, m + done * mc, count - done, &used, resampled_.data(),
                         capacity, &made))
            throw EPcmToAcm(kEncodeFailed);
        Emit(resampled_.data(), made);
        done += used;
        // Stops a pass that neither takes input nor makes output from looping forever.
        if (used == 0 && made == 0) throw EPcmToAcm(kEncodeFailed);
    }
}

// Returns the bytes produced by this call, which sit at the start of Output(). produced_ restarts
// at 0 on every call, so the caller must copy them before the next call.
std::int64_t TPcmToAcm::ConvertBlock(const void* bytes, std::int64_t count) {
    produced_ = 0;
    if (!open_) throw EPcmToAcm(kEncodeFailed);
    // A negative count converts nothing.
    if (count < 0) return 0;
    // Later zero-count calls return 0, because produced_ was reset and the drain runs only once.
    if (count == 0) {
        // The end: a partial frame is dropped, the resampler drained.
        if (!ended_) {
            ended_ = true;
            carry_.clear();
            if (resampler_) {
                // Null input asks soxr for its buffered tail, up to 4096 frames a pass, until it
                // returns none.
                resampled_.resize(4096 * static_cast<std::size_t>(mixChannels_));
                for (;;) {
                    std::size_t made = 0;
                    if (soxr_process(resampler_->soxr, nullptr, 0, nullptr, resampled_.data(), 4096,
                                     &made))
                        throw EPcmToAcm(kEncodeFailed);
                    if (made == 0) break;
                    Emit(resampled_.data(), made);
                }
            }
        }
        return static_cast<std::int64_t>(produced_);
    }
    // Once the end was signalled, data is refused until the converter is closed and opened again.
    if (ended_) throw EPcmToAcm(kEncodeFailed);
    const auto* p = static_cast<const unsigned char*>(bytes);
    const std::size_t frameSize = source_.blockAlign;
    std::size_t remaining = static_cast<std::size_t>(count);
    // A partial frame left over from an earlier call is completed first. Then whole frames, at
    // most one source block a pass, are converted, and a tail shorter than a frame waits in
    // carry_.
    while (remaining > 0) {
        if (!carry_.empty()) {
            // With 4-byte frames and 3 bytes carried, one byte is taken here.
            const std::size_t take = std::min(frameSize - carry_.size(), remaining);
            carry_.insert(carry_.end(), p, p + take);
            p += take;
            remaining -= take;
            if (carry_.size() == frameSize) {
                ConvertFrames(carry_.data(), 1);
                carry_.clear();
            }
            continue;
        }
        // With a block of 11026 bytes, 2-byte frames and 5 bytes left, 2 frames are converted and
        // the last byte is carried.
        const std::size_t frames = std::min<std::size_t>(remaining, sourceBlock_) / frameSize;
        if (frames == 0) {
            carry_.assign(p, p + remaining);
            break;
        }
        ConvertFrames(p, frames);
        p += frames * frameSize;
        remaining -= frames * frameSize;
    }
    return static_cast<std::int64_t>(produced_);
}

// ---- TAcmEncoderStream ------------------------------------------------------------

TAcmEncoderStream::TAcmEncoderStream(const TWaveFormatEx& sourceFormat, std::int64_t sourceSize,
                                     pw::ByteStream* source, const TWaveFormatEx& destinationFormat)
    : source_(source), destination_(destinationFormat) {
    // A PCM destination loses its extra bytes. A compressed one must have bounded, complete extra
    // bytes here, and is then refused by TPcmToAcm::Open, which accepts PCM destinations only.
    if (destination_.IsPcm()) {
        destination_.extraSize = 0;
        destination_.extra.clear();
    } else if (destination_.extraSize > TPcmToAcm::kMaxExtraSize ||
               !destination_.HasAllExtraBytes()) {
        throw EAcmEncoderStream(std::string(kEncoderCannotOpen) + kInvalidFormat);
    }
    if (!sourceFormat.IsPcm()) throw EAcmEncoderStream(kEncoderNotPcm);
    sourceFormat_ = sourceFormat;
    sourceFormat_.extraSize = 0;
    sourceFormat_.extra.clear();
    // A quarter second of output: 176400 bytes per second gives 44100. Below 4 bytes per second
    // the block is 4096.
    destinationBlock_ = destination_.avgBytesPerSec / 4;
    if (destinationBlock_ == 0) destinationBlock_ = 4096;
    converter_ = std::make_unique<TPcmToAcm>(sourceFormat_, destinationBlock_, destination_);
    if (!converter_->Open())
        throw EAcmEncoderStream(std::string(kEncoderCannotOpen) + converter_->LastError());
    sourceBlock_ = converter_->SourceBlockSize();
    // One source block plus 256 spare bytes; Read never asks the source for more than
    // sourceBlock_.
    input_.assign(sourceBlock_ + 256, 0);
    // Scales the source size by the ratio of byte rates: 1,000,000 bytes at 88200 going to 176400
    // bytes per second gives 2,000,000. The estimate stays at its initial value when any input is
    // 0.
    if (sourceSize > 0 && destination_.avgBytesPerSec > 0 && sourceFormat_.avgBytesPerSec > 0)
        sizeEstimate_ = RoundHalfEven(
            static_cast<double>(sourceSize) *
            (static_cast<double>(destination_.avgBytesPerSec) / sourceFormat_.avgBytesPerSec));
}

TAcmEncoderStream::~TAcmEncoderStream() = default;

// Copies converted bytes into the caller's buffer. A new source block is read and converted only
// when the previous output is used up. A read of 0 or less from the source is the end, and the
// converter is then drained.
std::int64_t TAcmEncoderStream::Read(void* buffer, std::int64_t count) {
    if (!source_ || !converter_ || count <= 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::int64_t delivered = 0;
    while (delivered < count) {
        if (available_ == 0) {
            if (end_) break;
            const std::int64_t got = source_->Read(input_.data(), sourceBlock_);
            availableStart_ = 0;
            if (got > 0) {
                available_ = converter_->ConvertBlock(input_.data(), got);
            } else {
                available_ = converter_->ConvertBlock(nullptr, 0);
                end_ = true;
            }
            // Nothing converted yet (a partial frame, the resampler's delay):
            // read on rather than report an end that has not come.
            if (available_ == 0) {
                if (end_) {
                    // Closing frees the converter's buffers. Later calls still find available_ 0
                    // and end_ set, and return nothing.
                    converter_->Close();
                    break;
                }
                continue;
            }
        }
        // Copies from availableStart_, the first byte of the current output not yet delivered.
        const std::int64_t n = std::min(count - delivered, available_);
        std::memcpy(out + delivered, converter_->Output() + availableStart_,
                    static_cast<std::size_t>(n));
        delivered += n;
        availableStart_ += n;
        available_ -= n;
        // Frees the converter as soon as the last drained byte is delivered.
        if (available_ == 0 && end_) converter_->Close();
    }
    // delivered_ is the running total that Seek and Size report.
    delivered_ += delivered;
    return delivered;
}

// Nothing is repositioned. Offset 0 from the beginning returns 0 without rewinding, offset 0 from
// the end returns Size(), and any other request returns the bytes delivered so far.
std::int64_t TAcmEncoderStream::Seek(std::int64_t offset, pw::SeekOrigin origin) {
    if (offset == 0 && origin == pw::SeekOrigin::Beginning) return 0;
    if (offset == 0 && origin == pw::SeekOrigin::End) return Size();
    return delivered_;
}

// Reports the estimate until the end is reached or the real count passes it; after the end, the
// exact count.
std::int64_t TAcmEncoderStream::Size() {
    return end_ || delivered_ > sizeEstimate_ ? delivered_ : sizeEstimate_;
}

// ---- TAcmToPCM ------------------------------------------------------------------

namespace {

// Picks the decoder from the format tag, and for integer and float PCM from the width too.
// AV_CODEC_ID_NONE makes the TAcmToPCM constructor throw.
AVCodecID CodecForFormat(const TWaveFormatEx& f) {
    switch (f.formatTag) {
        case 0x0001:
            switch (f.bitsPerSample) {
                case 8:
                    return AV_CODEC_ID_PCM_U8;
                case 16:
                    return AV_CODEC_ID_PCM_S16LE;
                case 24:
                    return AV_CODEC_ID_PCM_S24LE;
                case 32:
                    return AV_CODEC_ID_PCM_S32LE;
                default:
                    return AV_CODEC_ID_NONE;
            }
        case 0x0002:
            return AV_CODEC_ID_ADPCM_MS;
        case 0x0003:
            return f.bitsPerSample == 32   ? AV_CODEC_ID_PCM_F32LE
                   : f.bitsPerSample == 64 ? AV_CODEC_ID_PCM_F64LE
                                           : AV_CODEC_ID_NONE;
        case 0x0006:
            return AV_CODEC_ID_PCM_ALAW;
        case 0x0007:
            return AV_CODEC_ID_PCM_MULAW;
        case 0x0011:
            return AV_CODEC_ID_ADPCM_IMA_WAV;
        case 0x0031:
            return AV_CODEC_ID_GSM_MS;
        case 0x0050: {
            // The MPEG-1 wave format names its layer (1, 2 or 4 for layer III).
            const unsigned layer = f.extra.size() >= 2 ? pw::GetU16(f.extra.data()) : 2;
            return layer == 1 ? AV_CODEC_ID_MP1 : layer == 4 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
        }
        case 0x0055:
            return AV_CODEC_ID_MP3;
        case 0xFFFE: {
            // The extensible format: the sub-format GUID starts with the tag.
            if (f.extra.size() < 22) return AV_CODEC_ID_NONE;
            TWaveFormatEx inner = f;
            inner.formatTag = pw::GetU16(f.extra.data() + 6);
            inner.extra.clear();
            // A nested extensible tag is refused, so the recursion stops after one step. The inner
            // copy has no extra bytes, so an inner MPEG-1 tag decodes as layer 2.
            return inner.formatTag == 0xFFFE ? AV_CODEC_ID_NONE : CodecForFormat(inner);
        }
        default:
            return AV_CODEC_ID_NONE;
    }
}

// These codecs get an av_parser in Open, which cuts the byte stream into whole frames.
bool IsMpegAudio(int id) {
    return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
}

// Reads one sample of one channel and scales it to the 16-bit range. Planar data has a plane per
// channel; packed data is interleaved in plane 0. Wider integers keep their top 16 bits, floats
// are scaled by 32768 and saturated, and unknown formats give silence.
inline int SampleAsS16(const AVFrame* frame, AVSampleFormat packed, bool planar, int channels,
                       int channel, int index) {
    const int bytes = Av().av_get_bytes_per_sample(packed);
    const std::uint8_t* p = planar ? frame->extended_data[channel] + index * bytes
                                   : frame->extended_data[0] + (index * channels + channel) * bytes;
    switch (packed) {
        case AV_SAMPLE_FMT_U8:
            // Byte 0 gives -32768 and byte 255 gives 32512.
            return (p[0] - 128) * 256;
        case AV_SAMPLE_FMT_S16: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case AV_SAMPLE_FMT_S32: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            // The arithmetic shift keeps the sign: 0x7FFF0000 gives 32767.
            return v >> 16;
        }
        case AV_SAMPLE_FMT_S64: {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<int>(v >> 48);
        }
        case AV_SAMPLE_FMT_FLT: {
            float v;
            std::memcpy(&v, p, 4);
            return static_cast<int>(std::clamp(std::lrint(v * 32768.0), -32768L, 32767L));
        }
        case AV_SAMPLE_FMT_DBL: {
            double v;
            std::memcpy(&v, p, 8);
            return static_cast<int>(std::clamp(std::lrint(v * 32768.0), -32768L, 32767L));
        }
        default:
            return 0;
    }
}

}  // namespace

// Holds the libav objects of one open decoder. It is only created after LoadAv succeeded, so the
// destructor's bound functions exist. failedPackets and decodedAny carry Feed's failure count
// across calls.
struct TAcmToPCM::Codec {
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int failedPackets = 0;
    bool decodedAny = false;
    ~Codec() {
        if (parser) Av().av_parser_close(parser);
        Av().av_frame_free(&frame);
        Av().av_packet_free(&packet);
        Av().avcodec_free_context(&context);
    }
};

// Checks the header and picks the decoder; the output is always 16-bit PCM with the source's
// channels and rate. An unusable record throws, and the error text does not say which check
// failed.
TAcmToPCM::TAcmToPCM(const TWaveFormatEx& sourceFormat) : source_(sourceFormat) {
    // A record whose extra size overruns its room or the bytes it came with is
    // refused, never copied.
    if (source_.IsPcm()) {
        source_.extraSize = 0;
        source_.extra.clear();
    }
    if (source_.extraSize > kMaxExtraSize || !source_.HasAllExtraBytes() || source_.channels == 0 ||
        source_.samplesPerSec == 0)
        throw EAcmToPCM(kCannotConvertFile);
    // Makes the extra bytes exactly extraSize long, so the decoder gets only the declared ones.
    source_.extra.resize(source_.extraSize);
    codecId_ = CodecForFormat(source_);
    if (codecId_ == AV_CODEC_ID_NONE) throw EAcmToPCM(kCannotConvertFile);
    destination_ = TWaveFormatEx::Pcm(source_.channels, source_.samplesPerSec, 16);
}

TAcmToPCM::~TAcmToPCM() { Close(); }

// Loads libav, opens a decoder configured from the header, and sizes the blocks. Returns the
// destination block size in bytes; an open converter returns it again unchanged.
std::uint32_t TAcmToPCM::Open(std::uint32_t sourceBlockSize, std::int64_t sourceTotal) {
    if (open_) return destinationBlock_;
    pendingCount_ = 0;
    estimate_ = 0;
    if (!LoadAv()) throw EAcmToPCM(kConverterUnavailable);
    const AVCodec* decoder = Av().avcodec_find_decoder(static_cast<AVCodecID>(codecId_));
    if (!decoder) throw EAcmToPCM(kNoDecoder);
    auto codec = std::make_unique<Codec>();
    codec->context = Av().avcodec_alloc_context3(decoder);
    codec->packet = Av().av_packet_alloc();
    codec->frame = Av().av_frame_alloc();
    if (!codec->context || !codec->packet || !codec->frame) throw EAcmToPCM(kNoMemory);
    AVCodecContext* c = codec->context;
    // Block-based decoders need block_align and the coded width from the header to split and read
    // packets.
    c->sample_rate = static_cast<int>(source_.samplesPerSec);
    Av().av_channel_layout_default(&c->ch_layout, source_.channels);
    c->block_align = source_.blockAlign;
    c->bit_rate = static_cast<std::int64_t>(source_.avgBytesPerSec) * 8;
    c->bits_per_coded_sample = source_.bitsPerSample;
    // libavcodec requires extradata to be followed by AV_INPUT_BUFFER_PADDING_SIZE zero bytes,
    // hence av_mallocz. The context then owns the buffer and frees it with itself.
    if (!source_.extra.empty()) {
        c->extradata = static_cast<std::uint8_t*>(
            Av().av_mallocz(source_.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) throw EAcmToPCM(kNoMemory);
        std::memcpy(c->extradata, source_.extra.data(), source_.extra.size());
        c->extradata_size = static_cast<int>(source_.extra.size());
    }
    // Each throw destroys the local Codec, which frees the context, parser, packet and frame made
    // so far.
    if (Av().avcodec_open2(c, decoder, nullptr) < 0) throw EAcmToPCM(kNoDecoder);
    if (IsMpegAudio(codecId_)) {
        codec->parser = Av().av_parser_init(codecId_);
        if (!codec->parser) throw EAcmToPCM(kNoDecoder);
    }
    if (sourceBlockSize == 0) throw EAcmToPCM(kBlockSize);

    // The PCM of one source block, with room for a whole MPEG frame.
    const std::uint32_t align = destination_.blockAlign;
    // For a 2048-byte source block at 16000 bytes per second and an output of 44100 bytes per
    // second: ceil(5644.8) = 5645 bytes. That is below the 4608-byte floor for a 2-byte frame, so
    // 5645 stands and is rounded up to 5646.
    double d = source_.avgBytesPerSec > 0
                   ? std::ceil(static_cast<double>(sourceBlockSize) * destination_.avgBytesPerSec /
                               source_.avgBytesPerSec)
                   : static_cast<double>(sourceBlockSize) * 4;
    d = std::max(d, 1152.0 * 2 * align);
    if (d > kMaxDestinationBlock) throw EAcmToPCM(kBlockSize);
    destinationBlock_ = (static_cast<std::uint32_t>(d) + align - 1) / align * align;
    sourceBlock_ = sourceBlockSize;
    // Twice the source block, though Decode fills at most sourceBlock_ of it.
    pending_.assign(2 * static_cast<std::size_t>(sourceBlock_), 0);
    // The output total is estimated from the byte-rate ratio and rounded up to whole frames. It
    // stays 0 when no source total is given or either rate is 0.
    if (sourceTotal != 0 && align != 0) {
        if (source_.avgBytesPerSec > 0 && destination_.avgBytesPerSec > 0)
            estimate_ = RoundHalfEven(static_cast<double>(destination_.avgBytesPerSec) /
                                      source_.avgBytesPerSec * static_cast<double>(sourceTotal));
        estimate_ = (estimate_ + align - 1) / align * align;
    }
    codec_ = std::move(codec);
    flushed_ = false;
    open_ = true;
    return destinationBlock_;
}

// Frees the decoder and drops any buffered input. Open can run again, since it resets the counts
// and flushed_.
void TAcmToPCM::Close() {
    codec_.reset();
    open_ = false;
    pendingCount_ = 0;
}

namespace {

// Appends a decoded frame as interleaved 16-bit samples with `channels` channels.
void AppendFrame(const AVFrame* frame, int channels, std::vector<unsigned char>& output) {
    // Converts one decoded frame into interleaved little-endian 16-bit samples appended to output.
    // Empty frames or frames without channels add nothing.
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const AVSampleFormat packed = Av().av_get_packed_sample_fmt(format);
    const bool planar = Av().av_sample_fmt_is_planar(format) != 0;
    const int in = frame->ch_layout.nb_channels;
    const int n = frame->nb_samples;
    if (in <= 0 || n <= 0) return;
    const std::size_t start = output.size();
    output.resize(start + static_cast<std::size_t>(n) * channels * 2);
    unsigned char* out = output.data() + start;
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c, out += 2) {
            int v;
            // The destination has the header's channel count, so these branches matter when the
            // decoder's layout differs from it. Mono output averages, mono input repeats, and
            // otherwise the first channels are copied and extra ones are silent.
            if (in == channels) {
                v = SampleAsS16(frame, packed, planar, in, c, i);
            } else if (channels == 1) {
                int sum = 0;
                for (int k = 0; k < in; ++k) sum += SampleAsS16(frame, packed, planar, in, k, i);
                // Integer division truncates toward zero: samples -3 and 0 give -1.
                v = sum / in;
            } else if (in == 1) {
                v = SampleAsS16(frame, packed, planar, in, 0, i);
            } else {
                v = c < in ? SampleAsS16(frame, packed, planar, in, c, i) : 0;
            }
            pw::PutU16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
        }
    }
}

// Receives every frame the decoder has ready; false on a decoder error.
bool ReceiveFrames(AVCodecContext* context, AVFrame* frame, int channels,
                   std::vector<unsigned char>& output) {
    // EAGAIN (the decoder wants more input) and EOF (after the flush) both end the loop normally.
    for (;;) {
        const int r = Av().avcodec_receive_frame(context, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        AppendFrame(frame, channels, output);
        Av().av_frame_unref(frame);
    }
}

}  // namespace

// Passes as much of bytes to the decoder as it will take and appends the decoded samples to
// output. Returns the bytes consumed; the rest stays pending for the next call, except when last,
// which consumes everything.
std::int64_t TAcmToPCM::Feed(const unsigned char* bytes, std::int64_t count, bool last,
                             std::vector<unsigned char>& output) {
    Codec& k = *codec_;
    const int channels = destination_.channels;
    // One packet to the decoder. A damaged packet is passed over; a run of
    // them with nothing ever decoded means the data cannot be converted.
    auto send = [&](const std::uint8_t* data, int size, bool tolerateFailure) {
        if (Av().av_new_packet(k.packet, size) < 0) throw EAcmToPCM(kNoMemory);
        std::memcpy(k.packet->data, data, static_cast<std::size_t>(size));
        int r;
        // When receiving fails inside this retry loop, r is still EAGAIN, so the packet counts as
        // a failure below.
        while ((r = Av().avcodec_send_packet(k.context, k.packet)) == AVERROR(EAGAIN))
            if (!ReceiveFrames(k.context, k.frame, channels, output)) break;
        Av().av_packet_unref(k.packet);
        const std::size_t before = output.size();
        const bool ok = r >= 0 && ReceiveFrames(k.context, k.frame, channels, output);
        // Once any packet has produced samples, later failures are counted but never throw.
        if (ok && output.size() > before) k.decodedAny = true;
        if (ok) return;
        ++k.failedPackets;
        // failedPackets is never reset, so eight failures in total, none of them tolerated, with
        // no output yet, end the decode. The final leftover packet is tolerated.
        if (!tolerateFailure && !k.decodedAny && k.failedPackets >= 8)
            throw EAcmToPCM(kCannotConvertData);
    };
    // Flushes the decoder once with a null packet and collects its delayed frames; flushed_ stops
    // a second flush.
    auto drain = [&] {
        if (flushed_) return;
        flushed_ = true;
        Av().avcodec_send_packet(k.context, nullptr);
        ReceiveFrames(k.context, k.frame, channels, output);
    };

    std::int64_t used = 0;
    if (k.parser) {
        while (used < count) {
            std::uint8_t* data = nullptr;
            int size = 0;
            // The parser consumes len bytes and may return a complete frame in data and size. data
            // points into the parser's buffer, and send copies it.
            const int len =
                Av().av_parser_parse2(k.parser, k.context, &data, &size, bytes + used,
                                 static_cast<int>(count - used), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (len < 0) throw EAcmToPCM(kCannotConvertData);
            used += len;
            if (size > 0) send(data, size, false);
            // No progress: the unconsumed bytes are left for the next call.
            if (len == 0 && size == 0) break;
        }
        if (last) {
            std::uint8_t* data = nullptr;
            // Empty input makes the parser release a frame it was still holding.
            int size = 0;
            Av().av_parser_parse2(k.parser, k.context, &data, &size, nullptr, 0, AV_NOPTS_VALUE,
                             AV_NOPTS_VALUE, 0);
            if (size > 0) send(data, size, true);
            drain();
            used = count;
        }
        return used;
    }
    // A block align of 0 counts as 1, so the division below is defined.
    const std::int64_t align = std::max<std::int64_t>(source_.blockAlign, 1);
    const std::int64_t whole = count / align * align;
    // Sample-wise codecs take any run of whole blocks; block codecs one block a packet.
    const std::int64_t packet = align <= 8 ? std::max<std::int64_t>(whole, align) : align;
    while (used + align <= whole) {
        const std::int64_t size = std::min(packet, whole - used);
        send(bytes + used, static_cast<int>(size), false);
        used += size;
    }
    if (last) {
        // A last, partial block is decoded if the codec can; else it is dropped.
        if (count > used) send(bytes + used, static_cast<int>(count - used), true);
        drain();
        used = count;
    }
    return used;
}

// Buffers input up to one source block, feeds it to Feed, and moves unconsumed bytes to the front.
// Returns the bytes appended to output and the bytes still buffered.
TAcmToPCM::Result TAcmToPCM::Decode(const void* bytes, std::int64_t count, bool final,
                                    std::vector<unsigned char>& output) {
    if (!open_ || !codec_) throw EAcmToPCM(kCannotConvertData);
    const auto* in = static_cast<const unsigned char*>(bytes);
    // Null or negative input counts as none, so a final call with nullptr only flushes.
    if (count < 0 || !in) count = 0;
    const std::size_t start = output.size();
    std::int64_t taken = 0;
    // With final set, the loop runs even with no input, so the buffered bytes and the decoder are
    // flushed.
    while (final || taken < count) {
        if (pendingCount_ < sourceBlock_) {
            const std::int64_t n =
                std::min<std::int64_t>(sourceBlock_ - pendingCount_, count - taken);
            if (n > 0)
                std::memcpy(pending_.data() + pendingCount_, in + taken,
                            static_cast<std::size_t>(n));
            pendingCount_ += n;
            taken += n;
        }
        // last is only true once all of this call's input has been buffered.
        const bool last = final && taken == count;
        const std::size_t before = output.size();
        std::int64_t used = 0;
        if (pendingCount_ > 0 || last) used = Feed(pending_.data(), pendingCount_, last, output);
        // Keeps the shift below within the buffered bytes.
        used = std::clamp<std::int64_t>(used, 0, pendingCount_);
        if (used > 0) {
            std::memmove(pending_.data(), pending_.data() + used,
                         static_cast<std::size_t>(pendingCount_ - used));
            pendingCount_ -= used;
        }
        if (last) break;
        // A pass that used nothing and produced nothing has stalled. If input is still waiting,
        // the buffer is full and cannot move, so the data is refused; otherwise the call returns
        // and waits for more input.
        if (used == 0 && output.size() == before) {
            // A full block the decoder will not take while more input waits.
            if (taken < count) throw EAcmToPCM(kCannotConvertData);
            break;
        }
        // A non-final call returns once all its input is buffered.
        if (!final && taken == count) break;
    }
    Result r;
    r.produced = static_cast<std::int64_t>(output.size() - start);
    r.pending = pendingCount_;
    return r;
}

// ---- TAcmDecoderStream --------------------------------------------------------------

TAcmDecoderStream::TAcmDecoderStream(const TWaveFormatEx* sourceFormat, pw::ByteStream* source,
                                     std::int32_t sourceSize)
    : sourceSize_(sourceSize), source_(source) {
    // Without a source the stream stays empty: Read and Size return 0.
    if (!source_) return;
    if (!sourceFormat || sourceFormat->extraSize > TAcmToPCM::kMaxExtraSize ||
        (!sourceFormat->IsPcm() && !sourceFormat->HasAllExtraBytes()))
        throw EAcmDecoderStream(kInvalidCompressedFormat);
    converter_ = std::make_unique<TAcmToPCM>(*sourceFormat);
    // A quarter second of compressed bytes, or 2048 when the byte rate is under 4. At 8000 bytes
    // per second with 512-byte blocks that is 2000, rounded up below to 2048.
    sourceBlock_ = sourceFormat->avgBytesPerSec < 4 ? 2048 : sourceFormat->avgBytesPerSec / 4;
    // A damaged header's byte rate must not size the buffers: a quarter second
    // of any real compressed format is far below this.
    sourceBlock_ = std::min<std::uint32_t>(sourceBlock_, kMaxSourceBlock);
    // Whole blocks only: the read size is a multiple of the block align.
    if (sourceFormat->blockAlign > 1)
        sourceBlock_ = (sourceBlock_ + sourceFormat->blockAlign - 1) / sourceFormat->blockAlign *
                       sourceFormat->blockAlign;
    // Exceptions from Open propagate out of the constructor.
    destinationBlock_ = converter_->Open(sourceBlock_, sourceSize_);
    // input_ is reused on every read, because Decode copies the bytes into its own buffer.
    input_.assign(2 * static_cast<std::size_t>(sourceBlock_), 0);
    output_.reserve(2 * static_cast<std::size_t>(destinationBlock_));
    end_ = false;
    outputFormat_ = converter_->DestinationFormat();
    outputFormat_.extraSize = 0;
    outputFormat_.extra.clear();
}

TAcmDecoderStream::~TAcmDecoderStream() = default;

// Reads and decodes until some output exists or the source ends. Each call restarts output_, so
// the bytes from the previous refill must already be delivered. A read of nothing that also
// decodes to nothing is taken as the end: a final Decode flushes, and the converter is closed.
void TAcmDecoderStream::Refill() {
    available_ = 0;
    availableStart_ = 0;
    lastRead_ = 0;
    if (!source_ || !converter_ || input_.empty()) throw EAcmDecoderStream(kDecoderNotReady);
    output_.clear();
    while (!end_ && available_ == 0) {
        std::int64_t got = 0;
        // When a full block is already buffered, nothing is read and got stays 0. The pass then
        // only lets Decode work through the buffered bytes, and if that yields nothing the stream
        // ends.
        if (pending_ < sourceBlock_)
            got = std::max<std::int64_t>(0, source_->Read(input_.data(), sourceBlock_ - pending_));
        lastRead_ = got;
        TAcmToPCM::Result r = converter_->Decode(input_.data(), got, false, output_);
        available_ += r.produced;
        pending_ = r.pending;
        if (got == 0 && available_ == 0) {
            end_ = true;
            r = converter_->Decode(nullptr, 0, true, output_);
            available_ += r.produced;
            pending_ = r.pending;
            converter_->Close();
        }
    }
}

// Copies decoded bytes to the caller, refilling whenever the current output is used up, until
// count bytes are delivered or the end is reached. Refill may throw.
std::int64_t TAcmDecoderStream::Read(void* buffer, std::int64_t count) {
    if (!source_ || !converter_ || count <= 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::int64_t delivered = 0;
    while (delivered < count) {
        if (available_ == 0 && !end_) Refill();
        if (available_ > 0) {
            const std::int64_t n = std::min(count - delivered, available_);
            std::memcpy(out + delivered, output_.data() + availableStart_,
                        static_cast<std::size_t>(n));
            delivered += n;
            availableStart_ += n;
            available_ -= n;
        } else if (end_) {
            break;
        }
    }
    delivered_ += delivered;
    return delivered;
}

// Nothing is repositioned; this mirrors TAcmEncoderStream::Seek.
std::int64_t TAcmDecoderStream::Seek(std::int64_t offset, pw::SeekOrigin origin) {
    if (offset == 0 && origin == pw::SeekOrigin::Beginning) return 0;
    if (offset == 0 && origin == pw::SeekOrigin::End) return Size();
    return delivered_;
}

// The converter's estimate until the end or until the delivered count passes it, then the exact
// count delivered.
std::int64_t TAcmDecoderStream::Size() {
    if (!converter_) return 0;
    return end_ || delivered_ > converter_->Estimate() ? delivered_ : converter_->Estimate();
}
