// The decoder library binding and TFRMP3DecodeStream over the MP2/MP3 fixtures
// and over bad input.

#include "audio/mp3_decode_stream.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"
#include "audio_stream_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using audiotest::Fixture;
using audiotest::ReadAll;

// One fixture with the rate, channel count and tone frequency it was made with, and whether it
// begins with an ID3 tag.
struct Mp3Case {
    const char* file;
    int rate;
    int channels;
    double frequency;
    bool tagged;
};

class Mp3FixtureTest : public ::testing::TestWithParam<Mp3Case> {};

TEST_P(Mp3FixtureTest, DecodesTheToneWithItsRateChannelsAndLength) {
    const Mp3Case c = GetParam();
    const std::string bytes = Fixture(c.file);
    // Made with new and not deleted by the test; the stream is built with true here, while streams
    // over sources on the stack get false.
    auto* source = new pw::MemoryStream(bytes);
    TFRMP3DecodeStream stream(source, static_cast<std::int64_t>(bytes.size()), true);

    const TWaveFormatEx& f = stream.OutputFormat();
    EXPECT_EQ(f.formatTag, 1);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.samplesPerSec, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(f.bitsPerSample, 16);
    // Two bytes per channel for 16-bit samples: stereo at 48000 Hz gives 4 bytes a frame and
    // 192000 bytes a second.
    EXPECT_EQ(f.blockAlign, 2 * c.channels);
    EXPECT_EQ(f.avgBytesPerSec, static_cast<std::uint32_t>(2 * c.channels * c.rate));
    EXPECT_EQ(stream.TagLength() > 0, c.tagged);

    const std::string pcm = ReadAll(stream);
    const std::int64_t frames = static_cast<std::int64_t>(pcm.size()) / f.blockAlign;
    // One second of tone went in; what comes out is within one frame of it.
    EXPECT_NEAR(frames, c.rate, 1152) << c.file;
    for (int ch = 0; ch < c.channels; ++ch) {
        const pwtest::ToneStats tone = pwtest::AnalyseTone(pcm, c.channels, ch, c.rate);
        EXPECT_NEAR(tone.frequency, c.frequency, c.frequency * 0.01) << c.file << " channel " << ch;
        // A sine of amplitude 0.5 of full scale has an RMS of about 0.354.
        EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.03) << c.file << " channel " << ch;
    }
    // The end stays the end; the stream writes nothing and never moves.
    char b[16];
    EXPECT_EQ(stream.Read(b, sizeof b), 0);
    EXPECT_EQ(stream.Write(b, sizeof b), 0);
    // Even after the whole stream was read, Seek answers 0 from the beginning and Size from the
    // end.
    EXPECT_EQ(stream.Seek(0, pw::SeekOrigin::Beginning), 0);
    EXPECT_EQ(stream.Seek(0, pw::SeekOrigin::End), stream.Size());
    // After the end, the position is the byte ratio times the audio bytes without the tag,
    // truncated, not the count of bytes delivered.
    EXPECT_EQ(stream.Position(),
              static_cast<std::int64_t>(std::trunc(
                  stream.ByteRatio() * static_cast<double>(bytes.size() - stream.TagLength()))));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Mp3FixtureTest,
    ::testing::Values(Mp3Case{"tone440_44k_mono.mp2", 44100, 1, 440, false},
                      Mp3Case{"tone1000_48k_stereo.mp2", 48000, 2, 1000, false},
                      Mp3Case{"tone1000_44k_stereo.mp3", 44100, 2, 1000, false},
                      Mp3Case{"tone440_48k_mono_id3.mp3", 48000, 1, 440, true},
                      Mp3Case{"tone1000_24k_stereo.mp2", 24000, 2, 1000, false},
                      Mp3Case{"tone440_8k_mono.mp3", 8000, 1, 440, false}),
    [](const ::testing::TestParamInfo<Mp3Case>& info) {
        // Characters other than letters and digits become underscores, so "tone440_44k_mono.mp2"
        // names the test "tone440_44k_mono_mp2".
        std::string name = info.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(Mp3DecodeStreamTest, SmallReadsDeliverTheSameBytesAsLargeOnes) {
    // Reads of at least the decoder's output capacity (36864 bytes) are
    // decoded straight into the reader's buffer; smaller ones go through the
    // stream's own. Both must give the same bytes, also when they alternate.
    for (const char* fixture : {"tone1000_48k_stereo.mp2", "music_44k_stereo.mp2"}) {
        const std::string bytes = Fixture(fixture);
        pw::MemoryStream a(bytes);
        TFRMP3DecodeStream small(&a, static_cast<std::int64_t>(bytes.size()), false);
        // Blocks of 13 bytes, not a whole number of samples, give the reference decoding, which
        // goes through the stream's own buffer.
        const std::string expected = ReadAll(small, 13);
        ASSERT_GT(expected.size(), 150000u) << fixture;
        // The sizes lie just below, at and just above 36864, plus one far below and one far above.
        for (std::int64_t block : {32768, 36863, 36864, 36865, 262144}) {
            pw::MemoryStream b(bytes);
            TFRMP3DecodeStream large(&b, static_cast<std::int64_t>(bytes.size()), false);
            EXPECT_EQ(ReadAll(large, block), expected) << fixture << " in blocks of " << block;
        }
        pw::MemoryStream c(bytes);
        TFRMP3DecodeStream mixed(&c, static_cast<std::int64_t>(bytes.size()), false);
        std::string all, buffer(100000, '\0');
        for (std::int64_t i = 0, n;; ++i) {
            // Reads cycle through 100000, 5 and 40000 bytes, so direct and buffered reads
            // alternate and a buffered read leaves bytes pending.
            const std::int64_t want = i % 3 == 0 ? 100000 : i % 3 == 1 ? 5 : 40000;
            if ((n = mixed.Read(buffer.data(), want)) <= 0) break;
            all.append(buffer.data(), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(all, expected) << fixture << " in mixed reads";
    }
}

TEST(Mp3DecodeStreamTest, EstimatesThePcmSizeFromTheBitRate) {
    // 128 kbit/s at 44100 Hz stereo: 176400 PCM bytes per 16000 MP3 bytes.
    const std::string bytes = Fixture("tone1000_44k_stereo.mp3");
    pw::MemoryStream source(bytes);
    // The size passed is 1000000, not the fixture's length, so the estimate is 11.025 times that:
    // 11025000.
    TFRMP3DecodeStream stream(&source, 1000000, false);
    EXPECT_DOUBLE_EQ(stream.ByteRatio(), 11.025);
    EXPECT_EQ(stream.Size(), 11025000);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(Mp3DecodeStreamTest, SkipsTheWholeId3TagAndLeavesItOutOfTheEstimate) {
    std::string bytes = Fixture("tone1000_44k_stereo.mp3");
    // A tag of 257 bytes (size bytes 00 00 02 01) of junk that looks like audio.
    std::string tag = std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10) + std::string(257, '\xFF');
    const std::string tagged = tag + bytes;
    pw::MemoryStream source(tagged);
    TFRMP3DecodeStream stream(&source, static_cast<std::int64_t>(tagged.size()), false);
    EXPECT_EQ(stream.TagLength(), 267);
    // The estimate covers only the bytes after the tag.
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(11.025 * static_cast<double>(bytes.size())));
    pw::MemoryStream plain(bytes);
    TFRMP3DecodeStream untagged(&plain, static_cast<std::int64_t>(bytes.size()), false);
    EXPECT_EQ(ReadAll(stream), ReadAll(untagged));
}

TEST(Mp3DecodeStreamTest, TruncatedAudioDeliversWhatItHoldsAndEnds) {
    const std::string bytes = Fixture("tone1000_44k_stereo.mp3").substr(0, 6001);
    pw::MemoryStream source(bytes);
    TFRMP3DecodeStream stream(&source, static_cast<std::int64_t>(bytes.size()), false);
    const std::string pcm = ReadAll(stream);
    // 6001 bytes hold 14 whole frames of 418 bytes and a piece of the 15th.
    EXPECT_GE(pcm.size(), 12u * 1152 * 4);
    EXPECT_LE(pcm.size(), 15u * 1152 * 4);
}

struct BadInput {
    const char* name;
    std::string bytes;
};

// A fixed seed gives the same bytes on every run.
std::string RandomBytes(std::size_t n) {
    std::mt19937 random(12345);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

TEST(Mp3DecodeStreamTest, InputWithoutAudioIsRefusedWithTheLocateMessage) {
    // "tag past the end" declares a tag far longer than the 110 bytes present; "tag only" holds
    // exactly its 5 declared bytes and no audio after them.
    const BadInput cases[] = {
        {"empty", ""},
        {"five bytes", "\xFF\xFB\x90\x00\x00"},
        {"zeros", std::string(10000, '\0')},
        {"random bytes", RandomBytes(20000)},
        {"text", std::string(5000, 'a')},
        {"tag past the end",
         std::string("ID3\x03\x00\x00\x00\x7F\x7F\x7F", 10) + std::string(100, 'x')},
        {"tag only", std::string("ID3\x03\x00\x00\x00\x00\x00\x05", 10) + "12345"},
    };
    for (const BadInput& c : cases) {
        auto* source = new pw::MemoryStream(c.bytes);
        try {
            TFRMP3DecodeStream stream(source, static_cast<std::int64_t>(c.bytes.size()), true);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EFRMP3Stream& e) {
            EXPECT_STREQ(e.what(),
                         "The mp3 decoder is unable to locate the start of valid MP3 audio!")
                << c.name;
        }
    }
}

TEST(Mp3DecodeStreamTest, ExceptionsOfTheSourcePassThrough) {
    // Read throws, so the constructor's first read fails; the test requires the same runtime_error
    // to reach it rather than an EFRMP3Stream.
    struct Failing : pw::MemoryStream {
        using pw::MemoryStream::MemoryStream;
        std::int64_t Read(void*, std::int64_t) override { throw std::runtime_error("disk gone"); }
    } source("abc");
    EXPECT_THROW(
        {
            try {
                TFRMP3DecodeStream stream(&source, 3, false);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disk gone");
                // Rethrown so that EXPECT_THROW also checks the type.
                throw;
            }
        },
        std::runtime_error);
}

TEST(Mp3DecodeStreamTest, TheScanFillsTheFormatRecordFromTheFirstFrame) {
    struct Case {
        const char* file;
        std::uint16_t channels;
        std::uint32_t rate, avgBytes;
        std::uint16_t blockSize;
    };
    // 96 kbit/s layer II at 44.1 kHz: 144 * 96000 / 44100 = 313 bytes a frame;
    // 32 kbit/s MPEG-2.5 layer III at 8 kHz: 72 * 32000 / 8000 = 288.
    for (const Case& c : {Case{"tone440_44k_mono.mp2", 1, 44100, 12000, 313},
                          Case{"tone1000_48k_stereo.mp2", 2, 48000, 24000, 576},
                          Case{"tone440_8k_mono.mp3", 1, 8000, 4000, 288}}) {
        const std::string bytes = Fixture(c.file).substr(0, 4096);
        // The scan fills a format record and returns the offset of the first frame; 0 means a
        // frame at the start.
        unsigned char format[MP3DEC2_FORMAT_SIZE];
        ASSERT_EQ(Mp3Dec2ScanBufferFormat(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<std::uint32_t>(bytes.size()), format, 0),
                  0)
            << c.file;
        EXPECT_EQ(pw::GetU16(format + MP3DEC2_FORMAT_CHANNELS), c.channels) << c.file;
        EXPECT_EQ(pw::GetU32(format + MP3DEC2_FORMAT_SAMPLES_PER_SEC), c.rate) << c.file;
        // The average is the bit rate over 8: 96000 / 8 = 12000, and 192000 / 8 = 24000 for the
        // stereo layer II fixture, whose frames are 144 × 192000 / 48000 = 576 bytes.
        EXPECT_EQ(pw::GetU32(format + MP3DEC2_FORMAT_AVG_BYTES_PER_SEC), c.avgBytes) << c.file;
        EXPECT_EQ(pw::GetU16(format + MP3DEC2_FORMAT_BLOCK_SIZE), c.blockSize) << c.file;
        EXPECT_EQ(pw::GetU16(format + MP3DEC2_FORMAT_FRAMES_PER_BLOCK), 1) << c.file;
    }
    // A frame found after leading junk: its offset is returned.
    const std::string junk = "junk!" + Fixture("tone440_44k_mono.mp2").substr(0, 4000);
    unsigned char format[MP3DEC2_FORMAT_SIZE];
    // Five junk bytes come before the first frame.
    EXPECT_EQ(Mp3Dec2ScanBufferFormat(reinterpret_cast<const unsigned char*>(junk.data()),
                                      static_cast<std::uint32_t>(junk.size()), format, 0),
              5);
}

// ---- The binding ------------------------------------------------------------

class Mp3BindingTest : public ::testing::Test {
protected:
    // An empty path goes back to the default library and leaves none loaded, as the next test
    // checks.
    void TearDown() override { Mp3DecoderLibraryUseForTesting(""); }

    static std::string DecodeFixture() {
        const std::string bytes = Fixture("tone440_44k_mono.mp2");
        pw::MemoryStream source(bytes);
        TFRMP3DecodeStream stream(&source, static_cast<std::int64_t>(bytes.size()), false);
        return ReadAll(stream);
    }
};

TEST_F(Mp3BindingTest, TheLibraryIsFoundBesideTheProgram) {
    Mp3DecoderLibraryUseForTesting("");
    EXPECT_FALSE(Mp3DecoderLibraryLoaded());
    // The library is loaded on first use by a decoder.
    EXPECT_FALSE(DecodeFixture().empty());
    EXPECT_TRUE(Mp3DecoderLibraryLoaded());
}

TEST_F(Mp3BindingTest, AMissingLibraryIsReportedAndTriedAgainLater) {
    pwtest::TempDir dir;
    // The folder is empty, so the library file does not exist; the message names only the file
    // name.
    Mp3DecoderLibraryUseForTesting(dir.file("libmp3dec.so"));
    try {
        DecodeFixture();
        ADD_FAILURE() << "no exception";
    } catch (const EFrMp3& e) {
        EXPECT_STREQ(e.what(), "Invalid FR mpeg decoder library \"libmp3dec.so\"!");
    }
    // A failed load leaves nothing loaded, so the next decode tries again and fails again, this
    // time on a file that is not a library.
    EXPECT_FALSE(Mp3DecoderLibraryLoaded());
    // Not a library at all: the same message.
    dir.write("libmp3dec.so", "not a shared object");
    EXPECT_THROW(DecodeFixture(), EFrMp3);
}

TEST_F(Mp3BindingTest, ConcurrentFirstUsesShareOneLoad) {
    Mp3DecoderLibraryUseForTesting("");
    const std::string expected = DecodeFixture();
    // Unloaded again, so all six threads race to make the first load; each must decode the same
    // bytes as a single thread.
    Mp3DecoderLibraryUseForTesting("");
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (std::string& r : results) threads.emplace_back([&r] { r = DecodeFixture(); });
    for (std::thread& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, expected);
}

#ifdef PLUMWIRE_MP3DEC_NOBITRATE
TEST_F(Mp3BindingTest, WithoutABitRateThereIsNoEstimateButAllPcmIsDelivered) {
    const std::string expected = DecodeFixture();
    Mp3DecoderLibraryUseForTesting(PLUMWIRE_MP3DEC_NOBITRATE);
    const std::string bytes = Fixture("tone440_44k_mono.mp2");
    pw::MemoryStream source(bytes);
    TFRMP3DecodeStream stream(&source, static_cast<std::int64_t>(bytes.size()), false);
    // With a library that gives no bit rate, the ratio is 0, so the size estimate and the position
    // stay 0 even after all the PCM was read.
    EXPECT_EQ(stream.ByteRatio(), 0.0);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(ReadAll(stream), expected);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Size(), 0);
}
#endif

#ifdef PLUMWIRE_MP3DEC_NORESET
TEST_F(Mp3BindingTest, ALibraryWithoutAnEntryPointIsRefusedAndUnloaded) {
    Mp3DecoderLibraryUseForTesting(PLUMWIRE_MP3DEC_NORESET);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            DecodeFixture();
            ADD_FAILURE() << "no exception";
        } catch (const EFrMp3& e) {
            // A library missing an entry point gives "Unable to load" rather than "Invalid", on
            // both attempts, and is not left loaded.
            EXPECT_STREQ(e.what(), "Unable to load FR mpeg decoder library \"libmp3dec.so\"!");
        }
        EXPECT_FALSE(Mp3DecoderLibraryLoaded());
    }
}
#endif

}  // namespace
