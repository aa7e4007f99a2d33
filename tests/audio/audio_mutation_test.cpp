// Damaged headers and audio: the wave reader, the decoders and the converters
// over fixtures with bytes changed at random. Each must end with a result or
// one of its exceptions: never a crash, a hang or a read outside its buffers
// (the sanitizers watch).

#include "audio/acm_conversion.h"
#include "audio/mp3_decode_stream.h"
#include "audio/wave_stream.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::int64_t Drain(pw::ByteStream& stream) {
    std::string block(32768, '\0');
    std::int64_t total = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        const std::int64_t n = stream.Read(block.data(), static_cast<std::int64_t>(block.size()));
        if (n <= 0) return total;
        total += n;
    }
    ADD_FAILURE() << "the stream never ended";
    return total;
}

// Changes `count` bytes of `bytes` in [from, to) at random.
std::string Mutate(std::string bytes, std::mt19937& random, std::size_t from, std::size_t to,
                   int count) {
    to = std::min(to, bytes.size());
    if (from >= to) return bytes;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = from + random() % (to - from);
        bytes[at] = static_cast<char>(random());
    }
    return bytes;
}

// Reads a wave file through the chain that filing uses: reader, decoder for a
// compressed format, encoder to 22,050 Hz mono.
void FileWave(const std::string& bytes) {
    pw::MemoryStream source(bytes);
    TWaveReaderStream reader(&source, false);
    std::unique_ptr<TAcmDecoderStream> decoder;
    pw::ByteStream* stage = &reader;
    TWaveFormatEx format = reader.Format();
    if (!format.IsPcm()) {
        decoder = std::make_unique<TAcmDecoderStream>(&format, &reader,
                                                      static_cast<std::int32_t>(reader.Size()));
        format = decoder->OutputFormat();
        stage = decoder.get();
    }
    TAcmEncoderStream encoder(format, stage->Size(), stage, TWaveFormatEx::Pcm(1, 22050, 16));
    Drain(encoder);
}

TEST(AudioMutationTest, DamagedWaveHeadersAndDataNeverCrash) {
    std::mt19937 random(2024);
    int refused = 0, filed = 0;
    for (const char* name :
         {"tone440_8k_imaadpcm.wav", "tone440_8k_msadpcm.wav", "tone440_8k_gsm.wav",
          "tone440_8k_alaw.wav", "tone1000_44k_stereo_mp2.wav", "tone1000_44k_stereo_mp3.wav",
          "tone440_11k_mono_u8.wav"}) {
        const std::string original =
            pw::ReadFileBytes(pwtest::TestDataPath(std::string("audio/") + name));
        for (int round = 0; round < 100; ++round) {
            // Mostly the header (RIFF, fmt, fact and data chunk headers), sometimes the audio.
            const std::string damaged = round % 4 == 3
                                            ? Mutate(original, random, 100, original.size(), 40)
                                            : Mutate(original, random, 0, 90, 1 + round % 3);
            try {
                FileWave(damaged);
                ++filed;
            } catch (const EWaveStream&) {
                ++refused;
            } catch (const EAcmToPCM&) {
                ++refused;
            } catch (const EAcmDecoderStream&) {
                ++refused;
            } catch (const EAcmEncoderStream&) {
                ++refused;
            } catch (const EPcmToAcm&) {
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(filed, 0);
}

TEST(AudioMutationTest, DamagedMpegAudioNeverCrashes) {
    std::mt19937 random(99);
    for (const char* name :
         {"tone1000_48k_stereo.mp2", "tone440_48k_mono_id3.mp3", "tone440_8k_mono.mp3"}) {
        const std::string original =
            pw::ReadFileBytes(pwtest::TestDataPath(std::string("audio/") + name));
        for (int round = 0; round < 40; ++round) {
            const std::string damaged = Mutate(original, random, 0, original.size(), 1 + round * 5);
            pw::MemoryStream source(damaged);
            try {
                TFRMP3DecodeStream stream(&source, static_cast<std::int64_t>(damaged.size()),
                                          false);
                Drain(stream);
            } catch (const EFRMP3Stream&) {
            }
        }
    }
}

}  // namespace
