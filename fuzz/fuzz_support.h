#pragma once
// Shared by the fuzz targets: a promise check that stops the fuzzer with a
// message (the fuzzer then saves the input), and scratch files for the formats
// that are read and written through files.

#include <cstdint>
#include <string>
#include <string_view>

namespace pwfuzz {

// Reports what broke and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void Broken(std::string_view what);
inline void Check(bool holds, std::string_view what) {
    if (!holds) Broken(what);
}

// A file in this process's scratch folder (on /dev/shm when there is one, so
// the flushes of atomic writes cost little), removed at exit.
std::string ScratchFile(std::string_view name);
// Replaces the file's content by bytes (no flush).
void PutFile(const std::string& path, std::string_view bytes);

// Splits the fuzzer's input at its first occurrence of separator: the part
// before (at most maxHead bytes, else empty) and the rest.
void SplitInput(std::string_view data, char separator, std::size_t maxHead, std::string_view& head,
                std::string_view& rest);

}  // namespace pwfuzz
