#pragma once
// Checks that 16-bit PCM holds a sine tone: its frequency by counting zero
// crossings and its level as RMS, for one channel of interleaved samples.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pwtest {

struct ToneStats {
    double frequency = 0;  // Hz
    double rms = 0;        // as a fraction of full scale (a full-scale sine is 0.707)
    std::size_t frames = 0;
};

// Analyses channel `channel` of interleaved 16-bit little-endian PCM. The first
// and last `trimFrames` frames are left out (codec delay, fades).
ToneStats AnalyseTone(std::string_view pcm, int channels, int channel, int sampleRate,
                      std::size_t trimFrames = 2048);

}  // namespace pwtest
