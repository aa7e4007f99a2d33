/*
 * Builds, parses and serialises the little-endian wave format record. Pcm derives the dependent
 * sizes, FromBytes reads a record of any given length, and ToBytes writes one back, padded or cut
 * to a chosen length.
 */
#include "audio/wave_format.h"

#include "platform/little_endian.h"

#include <algorithm>

TWaveFormatEx TWaveFormatEx::Pcm(std::uint16_t channels, std::uint32_t samplesPerSec,
                                 std::uint16_t bitsPerSample) {
    TWaveFormatEx f;
    f.formatTag = kTagPcm;
    f.channels = channels;
    f.samplesPerSec = samplesPerSec;
    f.bitsPerSample = bitsPerSample;
    // Adding 7 and dividing by 8 rounds up to whole bytes. 16-bit stereo gives 2 * 2 = 4, so
    // avgBytesPerSec at 44100 Hz is 176400; 12-bit mono still gives 2.
    f.blockAlign = static_cast<std::uint16_t>((bitsPerSample + 7) / 8 * channels);
    f.avgBytesPerSec = f.blockAlign * samplesPerSec;
    return f;
}

TWaveFormatEx TWaveFormatEx::FromBytes(const void* bytes, std::size_t length) {
    TWaveFormatEx f;
    if (length < kPcmRecordSize) return f;
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    f.formatTag = pw::GetU16(b);
    f.channels = pw::GetU16(b + 2);
    f.samplesPerSec = pw::GetU32(b + 4);
    f.avgBytesPerSec = pw::GetU32(b + 8);
    f.blockAlign = pw::GetU16(b + 12);
    f.bitsPerSample = pw::GetU16(b + 14);
    if (length >= kRecordSize && !f.IsPcm()) {
        f.extraSize = pw::GetU16(b + 16);
        // held is limited to the bytes actually present: extraSize 32 in a 40-byte chunk keeps 22.
        const std::size_t held = std::min<std::size_t>(f.extraSize, length - kRecordSize);
        f.extra.assign(b + kRecordSize, b + kRecordSize + held);
    }
    return f;
}

std::string TWaveFormatEx::ToBytes(std::size_t length) const {
    // The buffer is at least 18 bytes so that every field fits. The final resize then cuts it, so
    // ToBytes(16) drops extraSize and the extra bytes, and a longer length leaves zeros past the
    // held extra bytes.
    std::string out(std::max(length, kRecordSize), '\0');
    auto* b = reinterpret_cast<std::uint8_t*>(out.data());
    pw::PutU16(b, formatTag);
    pw::PutU16(b + 2, channels);
    pw::PutU32(b + 4, samplesPerSec);
    pw::PutU32(b + 8, avgBytesPerSec);
    pw::PutU16(b + 12, blockAlign);
    pw::PutU16(b + 14, bitsPerSample);
    pw::PutU16(b + 16, extraSize);
    std::copy_n(extra.begin(), std::min(extra.size(), out.size() - kRecordSize), b + kRecordSize);
    out.resize(length);
    return out;
}
