// Damaged headers and audio: the wave reader, the decoders and the converters
// over fixtures with bytes changed at random. Each must end with a result or
// one of its exceptions: never a crash, a hang or a read outside its buffers
// (the sanitizers watch).

#include "audio/acm_conversion.h"
#include "audio/mp3_decode_stream.h"
#include "audio/wave_stream.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "support/damage.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// The promise of the wave reader on damaged files: it refuses with
// EWaveStream when created, or it delivers exactly its data chunk - the file's
// bytes from DataStart, Size of them, no byte more or less - and its position
// counts what it delivered.
TEST(AudioMutationTest, DamagedWaveDeliversExactlyItsDataChunkOrIsRefused) {
    using F = pwtest::DamageField;
    // A plain 44-byte header, and one with a LIST chunk before the data.
    const std::vector<F> fields = {{4, F::I32},  {16, F::I32}, {20, F::U16}, {22, F::U16}, {24, F::I32},
                                   {28, F::I32}, {32, F::U16}, {34, F::U16}, {40, F::I32}};
    const pwtest::Damager damage(fields);
    int refused = 0, read = 0;
    for (const char* name : {"tone440_11k_mono_u8.wav", "tone1000_44k_stereo.wav"}) {
        const std::string original = pw::ReadFileBytes(pwtest::TestDataPath(std::string("audio/") + name));
        for (std::uint32_t seed = 1; seed <= 400; ++seed) {
            std::string bytes = original;
            const std::string what = damage.Apply(bytes, seed);
            pw::MemoryStream source(bytes);
            std::unique_ptr<TWaveReaderStream> reader;
            try {
                reader = std::make_unique<TWaveReaderStream>(&source, false);
            } catch (const EWaveStream&) {
                ++refused;
                continue;
            }
            ++read;
            const std::int64_t start = reader->DataStart(), size = reader->Size();
            ASSERT_GE(start, 12) << name << " " << what;
            ASSERT_LE(start + size, static_cast<std::int64_t>(bytes.size())) << name << " " << what;
            std::string got, block(1000 + seed % 3000, '\0');
            for (std::int64_t n; (n = reader->Read(block.data(), static_cast<std::int64_t>(block.size()))) > 0;) {
                ASSERT_LE(n, static_cast<std::int64_t>(block.size()));
                got.append(block, 0, static_cast<size_t>(n));
                ASSERT_EQ(reader->Seek(0, pw::SeekOrigin::Current), static_cast<std::int64_t>(got.size()));
            }
            ASSERT_TRUE(got == bytes.substr(static_cast<size_t>(start), static_cast<size_t>(size))) << name << " " << what;
            EXPECT_EQ(reader->Read(block.data(), 1), 0);
        }
    }
    EXPECT_GT(refused, 50);
    EXPECT_GT(read, 50);
}

// The promise of the MP3 decoder on damaged streams: it refuses with
// EFRMP3Stream when created, or it delivers whole 16-bit samples of its
// channels, never more than asked, ends and stays ended, decodes the same
// bytes to the same samples every time, and keeps its size estimate at or
// above its position (the samples delivered may pass the estimate).
TEST(AudioMutationTest, DamagedMpegDecodesTheSameWayEveryTimeOrIsRefused) {
    const pwtest::Damager damage;
    int refused = 0, decoded = 0;
    auto decode = [](const std::string& bytes, std::string& pcm, std::int64_t& position, std::int64_t& size,
                     int& channels) {
        pw::MemoryStream source(bytes);
        TFRMP3DecodeStream stream(&source, static_cast<std::int64_t>(bytes.size()), false);
        channels = stream.OutputFormat().channels;
        std::string block(4608, '\0');
        for (int guard = 0; guard < 100000; ++guard) {
            const std::int64_t n = stream.Read(block.data(), static_cast<std::int64_t>(block.size()));
            if (n <= 0) break;
            if (n > static_cast<std::int64_t>(block.size())) throw std::logic_error("more than asked");
            pcm.append(block, 0, static_cast<size_t>(n));
        }
        if (stream.Read(block.data(), 1) != 0) throw std::logic_error("read on after its end");
        position = stream.Position();
        size = stream.Size();
    };
    for (const char* name : {"tone1000_48k_stereo.mp2", "tone440_48k_mono_id3.mp3", "tone440_8k_mono.mp3"}) {
        const std::string original = pw::ReadFileBytes(pwtest::TestDataPath(std::string("audio/") + name));
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            std::string bytes = original;
            const std::string what = damage.Apply(bytes, seed, 6);
            std::string first, second;
            std::int64_t position = 0, size = 0;
            int channels = 0;
            try {
                decode(bytes, first, position, size, channels);
            } catch (const EFRMP3Stream&) {
                ++refused;
                continue;
            }
            ++decoded;
            ASSERT_GE(channels, 1) << name << " " << what;
            EXPECT_EQ(first.size() % (2 * static_cast<size_t>(channels)), 0u) << name << " " << what;
            EXPECT_GE(position, 0) << name << " " << what;
            EXPECT_GE(size, position) << name << " " << what;
            decode(bytes, second, position, size, channels);
            EXPECT_TRUE(first == second) << name << " " << what;
        }
    }
    EXPECT_GT(decoded, 20);
}

}  // namespace

