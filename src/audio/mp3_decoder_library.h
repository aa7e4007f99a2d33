#pragma once
// The binding to the MP3 decoder library (libmp3dec.so, built from
// audio/mp3dec/). The library is loaded on first use, under a process-wide
// lock, from the program's own folder, else by the normal library search
// (LD_LIBRARY_PATH, the program's runpath, the system folders). It stays loaded
// until the process ends; a failed load is tried again on the next call.
//
// Each wrapper loads the library when needed (raising EFrMp3 when it cannot)
// and calls the entry point of the same name.

#include "audio/mp3dec/mp3dec2.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class EFrMp3 : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library's file name, as looked for beside the program.
inline constexpr const char* kMp3DecoderLibraryName = "libmp3dec.so";

std::int32_t Mp3Dec2ScanBufferFormat(const unsigned char* buffer, std::uint32_t count,
                                     unsigned char* format, std::uint32_t reserved);
std::int32_t Mp3Dec2BufferSize(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out,
                               std::uint32_t inCount);
std::int32_t Mp3Dec2Open(Mp3Dec2Params* params, std::uintptr_t reserved);
std::int32_t Mp3Dec2Convert(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out);
std::int32_t Mp3Dec2Close(Mp3Dec2Params* params);

// Loads the library if it is not loaded yet; raises EFrMp3 when it cannot.
void Mp3DecoderLibraryLoad();
bool Mp3DecoderLibraryLoaded();

// For tests: unloads the library and makes later loads use path instead of the
// normal search (an empty path restores the normal search).
void Mp3DecoderLibraryUseForTesting(const std::string& path);
