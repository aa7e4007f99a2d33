#pragma once
// The input both audio benchmarks work on: a 10-minute 44.1 kHz stereo MP2 at
// 192 kbit/s (three tones and noise, music-like), made once with sox and
// twolame in a temporary folder that the benchmarks write their outputs to too.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace audiobench {

// The benchmark's temporary folder (never freed unless the caller deletes it).
inline pwtest::TempDir& Folder() {
    static auto* dir = new pwtest::TempDir;
    return *dir;
}

// The path of the MP2 in Folder(), made on the first call; throws
// std::runtime_error when sox or twolame fails.
inline const std::string& InputMp2() {
    static const std::string path = [] {
        const std::string mp2 = Folder().file("in.mp2");
        const std::string command =
            "sox -D -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth 600 sine 220 "
            "sine 440 sine 1250 pinknoise remix 1,3v0.3,4v0.2 2,3v0.3,4v0.2 gain -8 2>/dev/null | "
            "twolame --quiet -r -s 44100 -N 2 -b 192 - '" +
            mp2 + "'";
        if (std::system(command.c_str()) != 0 || !pw::FileExists(mp2))
            throw std::runtime_error("could not make the MP2 with sox and twolame");
        return mp2;
    }();
    return path;
}

}  // namespace audiobench
