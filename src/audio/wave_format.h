#pragma once
// The wave format record (the 18-byte WAVEFORMATEX layout, little-endian) and
// the format-specific bytes that follow it. Read and written field by field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TWaveFormatEx {
public:
    static constexpr std::size_t kRecordSize = 18;
    static constexpr std::size_t kPcmRecordSize = 16;
    static constexpr std::uint16_t kTagPcm = 1;

    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
    // The format-specific bytes actually held; a record read from a short chunk
    // may hold fewer than extraSize (HasAllExtraBytes tells).
    std::vector<std::uint8_t> extra;

    // A PCM format: block align and average bytes per second follow from the rest.
    static TWaveFormatEx Pcm(std::uint16_t channels, std::uint32_t samplesPerSec,
                             std::uint16_t bitsPerSample);
    // Reads a record from length bytes (a 16-byte PCM chunk has no extra size).
    // Fewer than 16 bytes give a record of zeros.
    static TWaveFormatEx FromBytes(const void* bytes, std::size_t length);

    bool IsPcm() const { return formatTag == kTagPcm; }
    bool HasAllExtraBytes() const { return extra.size() >= extraSize; }
    // 16 for PCM, otherwise 18 + extra size: the length a wave file stores.
    std::size_t StoredLength() const { return IsPcm() ? kPcmRecordSize : kRecordSize + extraSize; }
    // The first length bytes of the record followed by its extra bytes (zeros
    // where fewer extra bytes are held).
    std::string ToBytes(std::size_t length) const;
    std::string ToBytes() const { return ToBytes(StoredLength()); }
};
