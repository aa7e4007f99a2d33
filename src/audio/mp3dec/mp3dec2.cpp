// The MP3 decoder library: the seven mp3dec2 operations on libmpg123, fed
// from memory (mpg123's feed mode).

#define MP3DEC2_BUILDING_LIBRARY
#include "mp3dec2.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>

namespace {

constexpr int32_t kVersion = 0x0200;
// Eight frames of 1152 stereo 16-bit samples; any capacity of one frame or
// more works, because frames that do not fit wait inside the decoder.
constexpr uint32_t kOutputCapacity = 8 * 1152 * 2 * 2;

void PutU16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct FrameHeader {
    int version = 0;          // 1: MPEG-1, 2: MPEG-2, 3: MPEG-2.5
    int layer = 0;            // 1, 2, 3
    uint32_t bitRate = 0;     // bits per second
    uint32_t sampleRate = 0;  // samples per second
    int channels = 0;
    uint32_t length = 0;  // bytes, padding included
    uint32_t lengthWithoutPadding = 0;
    uint32_t samples = 0;  // per channel
};

// Parses the four bytes at p as an MPEG audio frame header. Free-format
// frames (bit rate index 0) are not accepted: their length is unknown.
bool ParseHeader(const unsigned char* p, FrameHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitRateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 ||
        rateIndex == 3 || (p[3] & 3) == 2)
        return false;
    static const uint16_t kRates1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const uint16_t kRates2[2][15] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static const uint32_t kSampleRates[3] = {44100, 48000, 32000};
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    h.layer = 4 - layerBits;
    const uint16_t kbps = h.version == 1 ? kRates1[h.layer - 1][bitRateIndex]
                                         : kRates2[h.layer == 1 ? 0 : 1][bitRateIndex];
    h.bitRate = kbps * 1000u;
    h.sampleRate = kSampleRates[rateIndex] >> (h.version - 1);
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    const uint32_t padding = (p[2] >> 1) & 1;
    if (h.layer == 1) {
        h.lengthWithoutPadding = 12 * h.bitRate / h.sampleRate * 4;
        h.length = h.lengthWithoutPadding + padding * 4;
        h.samples = 384;
    } else {
        const uint32_t factor = (h.layer == 3 && h.version != 1) ? 72 : 144;
        h.lengthWithoutPadding = factor * h.bitRate / h.sampleRate;
        h.length = h.lengthWithoutPadding + padding;
        h.samples = (h.layer == 3 && h.version != 1) ? 576 : 1152;
    }
    return h.length >= 4;
}

bool SameStream(const FrameHeader& a, const FrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

bool ValidParams(const Mp3Dec2Params* p) {
    return p && p->size == sizeof(Mp3Dec2Params) && p->in_channels >= 1 && p->in_channels <= 2 &&
           p->out_channels >= 1 && p->out_channels <= 2 && p->in_samples_per_sec > 0 &&
           p->out_samples_per_sec > 0 && p->out_bits_per_sample == 16;
}

bool ValidBuffer(const Mp3Dec2Buffer* b) {
    return b && b->size == sizeof(Mp3Dec2Buffer) && (b->available == 0 || b->buffer);
}

mpg123_handle* Handle(Mp3Dec2Params* p) { return static_cast<mpg123_handle*>(p->decoder); }

}  // namespace

extern "C" {

int32_t mp3dec2GetVersion(void) { return kVersion; }

int32_t mp3dec2ScanBufferFormat(const unsigned char* buffer, uint32_t count, unsigned char* format,
                                uint32_t /*reserved*/) {
    if (!buffer || !format || count < 4) return -1;
    for (uint32_t i = 0; i + 4 <= count; ++i) {
        FrameHeader h;
        if (!ParseHeader(buffer + i, h)) continue;
        // A frame counts when the next one follows where its length says; a
        // buffer that holds only the start of its first frame is taken too.
        const uint64_t next = static_cast<uint64_t>(i) + h.length;
        if (next + 4 <= count) {
            FrameHeader n;
            if (!ParseHeader(buffer + next, n) || !SameStream(h, n)) continue;
        } else if (i != 0) {
            continue;
        }
        std::memset(format, 0, MP3DEC2_FORMAT_SIZE);
        PutU16(format + 0, 0x0055);  // MPEG layer 3 wave format layout
        PutU16(format + MP3DEC2_FORMAT_CHANNELS, static_cast<unsigned>(h.channels));
        PutU32(format + MP3DEC2_FORMAT_SAMPLES_PER_SEC, h.sampleRate);
#ifdef MP3DEC2_REPORT_NO_BIT_RATE
        PutU32(format + MP3DEC2_FORMAT_AVG_BYTES_PER_SEC, 1);  // a test library's stand-in
#else
        PutU32(format + MP3DEC2_FORMAT_AVG_BYTES_PER_SEC, h.bitRate / 8);
#endif
        PutU16(format + 12, 1);   // block align
        PutU16(format + 14, 0);   // bits per sample
        PutU16(format + 16, 12);  // extra size
        PutU16(format + 18, 1);   // id: MPEG
        PutU32(format + 20, 0);   // flags
        PutU16(format + MP3DEC2_FORMAT_BLOCK_SIZE, static_cast<unsigned>(h.lengthWithoutPadding));
        PutU16(format + MP3DEC2_FORMAT_FRAMES_PER_BLOCK, 1);
        PutU16(format + 28, 0);  // codec delay
        return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t mp3dec2BufferSize(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out,
                          uint32_t /*inCount*/) {
    if (!ValidParams(params) || !ValidBuffer(in) || !out || out->size != sizeof(Mp3Dec2Buffer))
        return 1;
    out->available = kOutputCapacity;
    return 0;
}

int32_t mp3dec2Open(Mp3Dec2Params* params, uintptr_t /*reserved*/) {
    if (!ValidParams(params) || params->decoder) return 1;
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { mpg123_init(); });
    int error = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    if (!h) return 2;
    const bool ok = mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
                    mpg123_format_none(h) == MPG123_OK &&
                    mpg123_format(h, static_cast<long>(params->out_samples_per_sec),
                                  params->out_channels == 1 ? MPG123_MONO : MPG123_STEREO,
                                  MPG123_ENC_SIGNED_16) == MPG123_OK &&
                    mpg123_open_feed(h) == MPG123_OK;
    if (!ok) {
        mpg123_delete(h);
        return 3;
    }
    params->decoder = h;
    return 0;
}

int32_t mp3dec2Convert(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out) {
    if (!params || !params->decoder || !ValidBuffer(in) || !ValidBuffer(out)) return 1;
    mpg123_handle* h = Handle(params);
    in->used = 0;
    out->used = 0;
    const size_t capacity = out->available;
    size_t written = 0;
    // Delivers decoded PCM until the output is full (true) or the decoder
    // needs more input (false); -1 on a decoder error.
    auto drain = [&]() -> int {
        while (written < capacity) {
            size_t done = 0;
            const int r = mpg123_read(h, out->buffer + written, capacity - written, &done);
            written += done;
            if (r == MPG123_NEW_FORMAT) continue;
            if (r == MPG123_NEED_MORE || r == MPG123_DONE) return 0;
            if (r != MPG123_OK) return -1;
            if (done == 0) return 1;
        }
        return 1;
    };
    int state = drain();
    if (state == 0 && in->available > 0) {
        if (mpg123_feed(h, in->buffer, in->available) != MPG123_OK) return 4;
        in->used = in->available;
        state = drain();
    }
    out->used = static_cast<uint32_t>(written);
    return state < 0 ? 5 : 0;
}

int32_t mp3dec2Close(Mp3Dec2Params* params) {
    if (!params || !params->decoder) return 1;
    mpg123_delete(Handle(params));
    params->decoder = nullptr;
    return 0;
}

#ifndef MP3DEC2_WITHOUT_RESET
int32_t mp3dec2Reset(Mp3Dec2Params* params) {
    if (!params || !params->decoder) return 1;
    return mpg123_open_feed(Handle(params)) == MPG123_OK ? 0 : 2;
}
#endif

}  // extern "C"
