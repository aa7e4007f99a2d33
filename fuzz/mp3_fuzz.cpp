// The MP3 decoder: the input is an MPEG audio stream. The decoder refuses it
// with EFRMP3Stream, or it delivers whole 16-bit samples, never more than
// asked, ends and stays ended, keeps its size estimate at or above its
// position, and decodes the same bytes to the same samples a second time.
// (The size is an estimate from the bit rate: the samples delivered may pass it.)

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/mp3_decode_stream.h"
#include "fuzz_support.h"
#include "platform/bytestream.h"

namespace {

std::string Decode(const std::string& bytes) {
    pw::MemoryStream source(bytes);
    TFRMP3DecodeStream stream(&source, static_cast<std::int64_t>(bytes.size()), false);
    const int channels = stream.OutputFormat().channels;
    pwfuzz::Check(channels >= 1, "no channels");
    std::string pcm, block(4608, '\0');
    for (int guard = 0;; ++guard) {
        pwfuzz::Check(guard < 1000000, "the stream never ends");
        const std::int64_t n = stream.Read(block.data(), static_cast<std::int64_t>(block.size()));
        if (n <= 0) break;
        pwfuzz::Check(n <= static_cast<std::int64_t>(block.size()), "read more than asked");
        pcm.append(block, 0, static_cast<std::size_t>(n));
    }
    pwfuzz::Check(stream.Read(block.data(), 1) == 0, "read on after its end");
    pwfuzz::Check(pcm.size() % (2 * static_cast<std::size_t>(channels)) == 0, "a part of a sample was delivered");
    const std::int64_t position = stream.Position();
    pwfuzz::Check(position >= 0 && stream.Size() >= position, "the size estimate is below the position");
    return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string first;
    try {
        first = Decode(bytes);
    } catch (const EFRMP3Stream&) {
        return 0;
    }
    pwfuzz::Check(Decode(bytes) == first, "the same bytes decode to other samples");
    return 0;
}
