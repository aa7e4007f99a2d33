#pragma once
// Helpers shared by the decoding and conversion tests: the bytes of an audio
// fixture, and a stream read to its end as filing reads it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/bytestream.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace audiotest {

// The bytes of tests/data/audio/<name>.
inline std::string Fixture(const std::string& name) {
    return pw::ReadFileBytes(pwtest::TestDataPath("audio/" + name));
}

// Reads the stream to its end in blocks of blockSize; a stream that never ends
// fails the test.
inline std::string ReadAll(pw::ByteStream& stream, std::int64_t blockSize = 32768) {
    std::string all, block(static_cast<std::size_t>(blockSize), '\0');
    for (int guard = 0; guard < 100000; ++guard) {
        const std::int64_t n = stream.Read(block.data(), blockSize);
        if (n <= 0) return all;
        all.append(block.data(), static_cast<std::size_t>(n));
    }
    ADD_FAILURE() << "the stream never ended";
    return all;
}

}  // namespace audiotest
