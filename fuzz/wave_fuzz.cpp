// The wave reader: the input is a wave file. The reader refuses it with
// EWaveStream, or it delivers exactly the file's data chunk and its position
// counts what it delivered.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/wave_stream.h"
#include "fuzz_support.h"
#include "platform/bytestream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    pw::MemoryStream source(bytes);
    std::unique_ptr<TWaveReaderStream> reader;
    try {
        reader = std::make_unique<TWaveReaderStream>(&source, false);
    } catch (const EWaveStream&) {
        return 0;
    }
    const std::int64_t start = reader->DataStart(), length = reader->Size();
    pwfuzz::Check(start >= 12 && length >= 0 && start + length <= static_cast<std::int64_t>(size),
                  "the data chunk lies outside the file");
    std::string got, block(777, '\0');
    for (std::int64_t n; (n = reader->Read(block.data(), static_cast<std::int64_t>(block.size()))) > 0;) {
        pwfuzz::Check(n <= static_cast<std::int64_t>(block.size()), "read more than asked");
        got.append(block, 0, static_cast<std::size_t>(n));
        pwfuzz::Check(reader->Seek(0, pw::SeekOrigin::Current) == static_cast<std::int64_t>(got.size()),
                      "the position does not count the bytes delivered");
    }
    pwfuzz::Check(got == bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)),
                  "the bytes delivered are not the data chunk");
    return 0;
}
