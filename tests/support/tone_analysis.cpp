/*
 * Measures one channel of interleaved 16-bit PCM after leaving out trimFrames at each end. It
 * squares each kept sample to get the RMS level, and counts negative-to-nonnegative steps as
 * upward zero crossings. The frequency is the number of whole cycles between the first and last
 * crossing divided by the time they span.
 */
#include "support/tone_analysis.h"

#include <cmath>
#include <cstring>

namespace pwtest {

ToneStats AnalyseTone(std::string_view pcm, int channels, int channel, int sampleRate,
                      std::size_t trimFrames) {
    ToneStats stats;
    if (channels <= 0 || sampleRate <= 0) return stats;
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
    stats.frames = pcm.size() / frameBytes;
    // Needs more than 2 * trimFrames + 2 frames: with the default 2048, at least 4099 frames,
    // otherwise only frames is filled.
    if (stats.frames <= 2 * trimFrames + 2) return stats;
    auto sample = [&](std::size_t frame) {
        const auto* b = reinterpret_cast<const unsigned char*>(pcm.data()) + frame * frameBytes +
                        2 * static_cast<std::size_t>(channel);
        // The two little-endian bytes are joined and cast to int16 to restore the sign, then
        // divided by 32768 to give a value in [-1, 1).
        return static_cast<std::int16_t>(b[0] | (b[1] << 8)) / 32768.0;
    };
    const std::size_t first = trimFrames;
    const std::size_t last = stats.frames - trimFrames;
    std::size_t crossings = 0;
    std::size_t firstCrossing = 0, lastCrossing = 0;
    double sum = 0;
    double previous = sample(first);
    for (std::size_t i = first; i < last; ++i) {
        const double s = sample(i);
        sum += s * s;
        // Skips the first kept frame, whose previous is itself, so a crossing is never counted
        // there.
        if (i > first && previous < 0 && s >= 0) {
            if (crossings == 0) firstCrossing = i;
            lastCrossing = i;
            ++crossings;
        }
        previous = s;
    }
    stats.rms = std::sqrt(sum / static_cast<double>(last - first));
    // For example, 441 crossings spanning 44100 frames at 44100 Hz give 440 * 44100 / 44100 = 440
    // Hz.
    if (crossings >= 2)
        stats.frequency = static_cast<double>(crossings - 1) * sampleRate /
                          static_cast<double>(lastCrossing - firstCrossing);
    return stats;
}

}  // namespace pwtest
