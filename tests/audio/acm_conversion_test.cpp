// Format conversion: PCM to PCM of another rate, channel count and depth, and
// compressed wave formats to 16-bit PCM, over the fixtures.

#include "audio/acm_conversion.h"
#include "audio/mp3_decode_stream.h"
#include "audio/wave_stream.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/tone_analysis.h"
#include "audio_stream_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>

namespace {

using audiotest::Fixture;
using audiotest::ReadAll;

// A source that hands out its bytes a few at a time, as a pipe might.
struct TrickleStream : pw::MemoryStream {
    // Upper bound on the bytes each Read hands back, whatever count the caller asks for.
    std::int64_t step;
    TrickleStream(std::string bytes, std::int64_t n)
        : pw::MemoryStream(std::move(bytes)), step(n) {}
    std::int64_t Read(void* b, std::int64_t count) override {
        // Capping the request at step means a 1001-byte read with step 333 returns only 333 bytes,
        // so a consumer must loop and cope with frames split across reads.
        return pw::MemoryStream::Read(b, std::min(count, step));
    }
};

// Turns a fixture file name into a gtest parameter name, which may hold only letters, digits and
// underscores: "tone1000_44k_stereo.wav" becomes "tone1000_44k_stereo_wav".
std::string Name(std::string s) {
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// Analyses each channel of interleaved 16-bit PCM on its own. The frequency must be within 1% of
// the expected tone, and the RMS within the given absolute tolerance. The last argument to
// AnalyseTone is samplesPerSec / 20, for example 2205 at 44100 Hz.
void ExpectTone(const std::string& pcm, const TWaveFormatEx& f, double frequency, double rms,
                double rmsTolerance, const std::string& what) {
    for (int ch = 0; ch < f.channels; ++ch) {
        const pwtest::ToneStats tone = pwtest::AnalyseTone(
            pcm, f.channels, ch, static_cast<int>(f.samplesPerSec), f.samplesPerSec / 20);
        EXPECT_NEAR(tone.frequency, frequency, frequency * 0.01) << what << " channel " << ch;
        EXPECT_NEAR(tone.rms, rms, rmsTolerance) << what << " channel " << ch;
    }
}

// RMS of a sine at half of full scale, as a fraction of full scale: 0.5 / √2 ≈ 0.354.
const double kHalfScaleRms = 0.5 / std::sqrt(2.0);

// ---- PCM to PCM ---------------------------------------------------------------

struct EncodeCase {
    const char* file;  // a PCM wave fixture
    // Tone in Hz that the fixture holds, looked for again in the converted output.
    double frequency;
    std::uint16_t channels;  // requested
    // Requested output rate and bit depth, along with the channel count above.
    std::uint32_t rate;
    std::uint16_t bits;
};

class EncoderTest : public ::testing::TestWithParam<EncodeCase> {};

// Reads the fixture through the wave reader, converts it to the requested PCM format, and then
// checks the output header, the output length, the reported size and the tone, in that order.
TEST_P(EncoderTest, ConvertsToTheRequestedFormatWithTheToneIntact) {
    const EncodeCase c = GetParam();
    pw::MemoryStream file(Fixture(c.file));
    TWaveReaderStream reader(&file, false);
    const TWaveFormatEx source = reader.Format();
    const TWaveFormatEx wanted = TWaveFormatEx::Pcm(c.channels, c.rate, c.bits);
    TAcmEncoderStream encoder(source, reader.Size(), &reader, wanted);
    // The encoder must report exactly the requested format, compared byte for byte.
    EXPECT_EQ(encoder.OutputFormat().ToBytes(), wanted.ToBytes());
    const std::string out = ReadAll(encoder);
    const double sourceFrames = static_cast<double>(reader.Size()) / source.blockAlign;
    const double frames = static_cast<double>(out.size()) / wanted.blockAlign;
    // The frame count scales by the rate ratio: a 1 s source at 44100 Hz converted to 22050 Hz
    // should give about 22050 frames. Two frames of slack cover rounding at the ends.
    EXPECT_NEAR(frames, sourceFrames * c.rate / source.samplesPerSec, 2.0) << c.file;
    // Once everything has been read, Size must equal the bytes actually delivered, not the
    // estimate.
    EXPECT_EQ(encoder.Size(), static_cast<std::int64_t>(out.size()));
    if (c.bits == 16) {
        ExpectTone(out, wanted, c.frequency, kHalfScaleRms, 0.02, c.file);
    } else {
        // 8-bit: widen to 16 bits to analyse.
        std::string wide;
        for (unsigned char b : out) {
            // 8-bit PCM is unsigned, with silence at 128. Subtracting 128 and multiplying by 256
            // maps 255 to 32512 and 0 to -32768.
            const std::int16_t s = static_cast<std::int16_t>((b - 128) * 256);
            // The sample is stored little-endian, low byte first, as the 16-bit tone analysis
            // expects.
            wide += static_cast<char>(s & 0xFF);
            wide += static_cast<char>((s >> 8) & 0xFF);
        }
        ExpectTone(wide, TWaveFormatEx::Pcm(c.channels, c.rate, 16), c.frequency, kHalfScaleRms,
                   0.02, c.file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EncoderTest,
    ::testing::Values(EncodeCase{"tone1000_44k_stereo.wav", 1000, 1, 22050, 16},
                      EncodeCase{"tone1000_44k_stereo.wav", 1000, 2, 48000, 16},
                      EncodeCase{"tone1000_44k_stereo.wav", 1000, 1, 44100, 16},
                      EncodeCase{"tone1000_44k_stereo.wav", 1000, 2, 8000, 8},
                      EncodeCase{"tone440_11k_mono_u8.wav", 440, 2, 22050, 16},
                      EncodeCase{"tone440_11k_mono_u8.wav", 440, 1, 11025, 16}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) {
        // Builds names such as "tone1000_44k_stereo_wav_to_22050_1ch_16bit", so each case shows
        // its target in test output.
        return Name(info.param.file) + "_to_" + std::to_string(info.param.rate) + "_" +
               std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.bits) +
               "bit";
    });

// Converting the same PCM bytes from a whole-buffer source and from a 333-byte trickle must give
// identical output. This is only possible if partial frames are carried over between source reads.
TEST(EncoderStreamTest, SourceReadsOfAnySizeGiveTheSameOutput) {
    pw::MemoryStream file(Fixture("tone1000_44k_stereo.wav"));
    TWaveReaderStream reader(&file, false);
    const std::string data = ReadAll(reader);
    const TWaveFormatEx wanted = TWaveFormatEx::Pcm(1, 22050, 16);
    pw::MemoryStream whole(data);
    TrickleStream trickle(data, 333);  // cuts frames in the middle
    // A source size of 0 is passed to both encoders, so neither starts from a byte estimate.
    TAcmEncoderStream a(reader.Format(), 0, &whole, wanted);
    TAcmEncoderStream b(reader.Format(), 0, &trickle, wanted);
    EXPECT_EQ(ReadAll(b, 1001), ReadAll(a));
}

TEST(EncoderStreamTest, EstimatesTheSizeFromTheByteRates) {
    pw::MemoryStream empty;
    // 1764000 bytes at 44100 × 2 × 2 = 176400 B/s is 10 s. At the destination's 22050 × 1 × 2 =
    // 44100 B/s, that gives the 441000-byte estimate checked before any read.
    TAcmEncoderStream encoder(TWaveFormatEx::Pcm(2, 44100, 16), 1764000, &empty,
                              TWaveFormatEx::Pcm(1, 22050, 16));
    EXPECT_EQ(encoder.Size(), 441000);
    // The source delivers nothing: one final block, and the size is what came.
    char b[64];
    EXPECT_EQ(encoder.Read(b, sizeof b), 0);
    EXPECT_EQ(encoder.Size(), 0);
    // Reading again after the end still gives 0, and a Write to the encoder stream takes 0 bytes.
    EXPECT_EQ(encoder.Read(b, sizeof b), 0);
    EXPECT_EQ(encoder.Write(b, sizeof b), 0);
}

TEST(EncoderStreamTest, BlockSizesFollowTheDestinationRate) {
    // The 11025 requested here becomes the destination block size. That block holds 11025 / 2 =
    // 5512 whole mono 16-bit frames. At twice the rate, in 4-byte stereo frames, the source needs
    // 5512 × 2 × 4 = 44096 bytes.
    TPcmToAcm quarter(TWaveFormatEx::Pcm(2, 44100, 16), 44100 / 4,
                      TWaveFormatEx::Pcm(1, 22050, 16));
    ASSERT_TRUE(quarter.Open());
    EXPECT_EQ(quarter.DestinationBlockSize(), 11025u);
    EXPECT_EQ(quarter.SourceBlockSize(), 5512u * 2 * 4);  // 5512 whole output frames
    // A second Open still reports success. Close succeeds once, and a second Close returns false.
    EXPECT_TRUE(quarter.Open());
    EXPECT_TRUE(quarter.Close());
    EXPECT_FALSE(quarter.Close());
}

// Each bad pairing must make the constructor throw EAcmEncoderStream with exactly the given text.
// The PCM check on the source has its own message, distinct from the compressor errors.
TEST(EncoderStreamTest, RefusedFormatsGiveTheirMessages) {
    pw::MemoryStream empty;
    TWaveFormatEx adpcm;
    // 0x11 is the tag the IMA ADPCM fixture carries in the decoder cases below.
    adpcm.formatTag = 0x11;
    adpcm.channels = 1;
    adpcm.samplesPerSec = 8000;
    struct Case {
        const char* name;
        TWaveFormatEx source, destination;
        const char* message;
    };
    TWaveFormatEx bits12 = TWaveFormatEx::Pcm(1, 8000, 12);
    TWaveFormatEx bigExtra = adpcm;
    // A 300-byte extra block is more than the format record can hold, so the destination is
    // refused as an invalid format.
    bigExtra.extraSize = 300;
    bigExtra.extra.assign(300, 0);
    const Case cases[] = {
        {"compressed source", adpcm, TWaveFormatEx::Pcm(1, 8000, 16),
         "Audio encoder source format must be PCM audio!"},
        {"12-bit source", bits12, TWaveFormatEx::Pcm(1, 8000, 16),
         "Unable to encode the audio to the requested format! Compressor error - Invalid Format"},
        {"compressed destination", TWaveFormatEx::Pcm(1, 8000, 16), adpcm,
         "Unable to encode the audio to the requested format! Compressor error - unable to open "
         "acm stream"},
        {"three channels to two", TWaveFormatEx::Pcm(3, 8000, 16), TWaveFormatEx::Pcm(2, 8000, 16),
         "Unable to encode the audio to the requested format! Compressor error - unable to open "
         "acm stream"},
        {"extra size beyond the record", TWaveFormatEx::Pcm(1, 8000, 16), bigExtra,
         "Unable to encode the audio to the requested format! Compressor error - Invalid Format"},
    };
    for (const Case& c : cases) {
        try {
            TAcmEncoderStream encoder(c.source, 0, &empty, c.destination);
            // Only reached if the constructor returned; the loop then goes on to the next case.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EAcmEncoderStream& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(EncoderStreamTest, ConvertsDecodedMp2) {
    const std::string bytes = Fixture("tone1000_48k_stereo.mp2");
    pw::MemoryStream file(bytes);
    TFRMP3DecodeStream decoder(&file, static_cast<std::int64_t>(bytes.size()), false);
    const TWaveFormatEx wanted = TWaveFormatEx::Pcm(1, 22050, 16);
    // The decoder's output format and size feed straight into the encoder, so MP2 decoding and
    // rate conversion are chained.
    TAcmEncoderStream encoder(decoder.OutputFormat(), decoder.Size(), &decoder, wanted);
    const std::string out = ReadAll(encoder);
    // Bytes / 2 counts mono 16-bit frames. The expected 1 s at 22050 Hz may be off by one
    // 1152-sample MPEG frame, scaled to 22050 / 48000 ≈ 529 frames.
    EXPECT_NEAR(static_cast<double>(out.size()) / 2, 22050, 22050.0 * 1152 / 48000);
    ExpectTone(out, wanted, 1000, kHalfScaleRms, 0.03, "mp2");
}

// ---- Compressed to PCM -------------------------------------------------------------

struct DecodeCase {
    const char* file;
    // Format tag the fixture's wave header must carry, asserted before decoding.
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint32_t rate;
    double frequency;
    // Absolute RMS slack; the gsm case allows 0.06 against 0.02 for most others.
    double rmsTolerance;
    // Frames the output may differ from the second that went in: an MP3 in a
    // wave file has no tag that tells the decoder the encoder's delay and
    // padding, so they stay in (576 + up to a frame).
    double frameTolerance = 1152;
};

class DecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderTest, DecodesToSixteenBitPcmWithTheToneIntact) {
    const DecodeCase c = GetParam();
    pw::MemoryStream file(Fixture(c.file));
    TWaveReaderStream reader(&file, false);
    ASSERT_EQ(reader.Format().formatTag, c.tag);
    // The compressed format and its reader go in together, with the data size narrowed to 32 bits.
    TAcmDecoderStream decoder(&reader.Format(), &reader, static_cast<std::int32_t>(reader.Size()));
    const TWaveFormatEx& f = decoder.OutputFormat();
    // Output is always 16-bit PCM, keeping the fixture's channel count and rate.
    EXPECT_EQ(f.ToBytes(), TWaveFormatEx::Pcm(c.channels, c.rate, 16).ToBytes());
    const std::string pcm = ReadAll(decoder, 4000);
    // About one second of frames, within the case's frame tolerance.
    EXPECT_NEAR(static_cast<double>(pcm.size()) / f.blockAlign, c.rate, c.frameTolerance) << c.file;
    ExpectTone(pcm, f, c.frequency, kHalfScaleRms, c.rmsTolerance, c.file);
    EXPECT_EQ(decoder.Size(), static_cast<std::int64_t>(pcm.size()));
    char b[8];
    // After the full read, the decoder returns 0 with no error.
    EXPECT_EQ(decoder.Read(b, sizeof b), 0);
}

// The MP3 case widens frameTolerance to 576 + 1152 + 576 = 2304 frames; every other case keeps
// 1152.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecoderTest,
    ::testing::Values(DecodeCase{"tone440_8k_imaadpcm.wav", 0x11, 1, 8000, 440, 0.02},
                      DecodeCase{"tone440_8k_msadpcm.wav", 0x02, 1, 8000, 440, 0.02},
                      DecodeCase{"tone440_8k_alaw.wav", 0x06, 1, 8000, 440, 0.02},
                      DecodeCase{"tone440_8k_ulaw.wav", 0x07, 1, 8000, 440, 0.02},
                      DecodeCase{"tone440_8k_gsm.wav", 0x31, 1, 8000, 440, 0.06},
                      DecodeCase{"tone1000_44k_stereo_mp2.wav", 0x50, 2, 44100, 1000, 0.03},
                      DecodeCase{"tone1000_44k_stereo_mp3.wav", 0x55, 2, 44100, 1000, 0.03,
                                 576 + 1152 + 576}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return Name(info.param.file); });

// avgBytesPerSec equals the 16-bit PCM rate, 2 × 8000 × 2 = 32000 B/s, so the estimate is the
// compressed size rounded up to the 4-byte PCM block. 1000 is already a multiple of 4, and 1001
// rounds to 1004.
TEST(DecoderStreamTest, EstimateIsRoundedUpToTheBlockAlign) {
    TWaveFormatEx alaw;
    alaw.formatTag = 6;
    alaw.channels = 2;
    alaw.samplesPerSec = 8000;
    alaw.avgBytesPerSec = 32000;  // as the PCM's, so the estimate is the source size
    alaw.blockAlign = 2;
    alaw.bitsPerSample = 8;
    for (auto [total, estimate] : {std::pair{1000, 1000}, std::pair{1001, 1004}}) {
        // A fresh converter for each total, so one estimate cannot carry into the next.
        TAcmToPCM converter(alaw);
        converter.Open(4096, total);
        EXPECT_EQ(converter.Estimate(), estimate) << total;
        // The destination is 16-bit stereo, so each frame is 2 × 2 = 4 bytes.
        EXPECT_EQ(converter.DestinationFormat().blockAlign, 4);
    }
}

// Damaged input must end: either the whole read completes and a later Read returns 0, or it throws
// EAcmToPCM with the given text. Either outcome passes; what is checked is that it does not loop
// forever.
TEST(DecoderStreamTest, TruncatedAndRandomDataEndWithoutHanging) {
    const std::string adpcm = Fixture("tone440_8k_imaadpcm.wav");
    // The fixed seed makes the noise identical on every run, so any failure can be reproduced.
    std::mt19937 random(7);
    std::string noise(20000, '\0');
    for (char& ch : noise) ch = static_cast<char>(random());
    const std::string mp3 = Fixture("tone1000_44k_stereo_mp3.wav");
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"ADPCM cut in a block", adpcm.substr(0, adpcm.size() - 100)},
        {"ADPCM with noise for audio", adpcm.substr(0, 60) + noise.substr(0, adpcm.size() - 60)},
        {"MP3 cut in a frame", mp3.substr(0, 5000)},
    };
    for (const Case& c : cases) {
        pw::MemoryStream file(c.file);
        TWaveReaderStream reader(&file, false);
        TAcmDecoderStream decoder(&reader.Format(), &reader,
                                  static_cast<std::int32_t>(reader.Size()));
        try {
            const std::string pcm = ReadAll(decoder);
            // A zero-byte Read with a null buffer after the end must still return 0.
            EXPECT_EQ(decoder.Read(nullptr, 0), 0) << c.name;
        } catch (const EAcmToPCM& e) {
            EXPECT_STREQ(e.what(), "Unable to convert the compressed data!") << c.name;
        }
    }
    // Noise where MPEG frames should be: nothing decodes, the stream ends.
    pw::MemoryStream file(mp3);
    TWaveReaderStream header(&file, false);
    pw::MemoryStream noiseSource(noise);
    // The MP3 fixture's format is paired with a pure-noise source of 20000 bytes.
    TAcmDecoderStream decoder(&header.Format(), &noiseSource, 20000);
    try {
        ReadAll(decoder);
    } catch (const EAcmToPCM& e) {
        EXPECT_STREQ(e.what(), "Unable to convert the compressed data!");
    }
}

TEST(DecoderStreamTest, RefusedFormatsGiveTheirMessages) {
    pw::MemoryStream source("abcd");
    TWaveFormatEx unknown;
    unknown.formatTag = 0x1234;
    unknown.channels = 1;
    unknown.samplesPerSec = 8000;
    unknown.avgBytesPerSec = 8000;
    unknown.blockAlign = 1;
    try {
        // An unknown tag passes the format checks but is refused as a conversion, throwing
        // EAcmToPCM rather than EAcmDecoderStream.
        TAcmDecoderStream decoder(&unknown, &source, 4);
        ADD_FAILURE() << "unknown tag accepted";
    } catch (const EAcmToPCM& e) {
        EXPECT_STREQ(e.what(), "Unable to convert specified wave file!");
    }

    TWaveFormatEx overrun = unknown;
    overrun.formatTag = 0x11;
    overrun.extraSize = 200;  // beyond the record's 128 bytes of room
    overrun.extra.assign(200, 1);
    TWaveFormatEx shortChunk = unknown;
    shortChunk.formatTag = 0x02;
    shortChunk.extraSize = 32;  // the chunk held only 2 of them
    shortChunk.extra.assign(2, 0);
    // A null format, an extra block too large for the record, and an extra size larger than the
    // extra bytes present must all give the same EAcmDecoderStream message.
    const TWaveFormatEx* refused[] = {nullptr, &overrun, &shortChunk};
    for (const TWaveFormatEx* f : refused) {
        try {
            TAcmDecoderStream decoder(f, &source, 4);
            ADD_FAILURE() << "format accepted";
        } catch (const EAcmDecoderStream& e) {
            EXPECT_STREQ(e.what(), "Invalid compressed wave format!");
        }
    }
    // The converter on its own refuses the oversized extra block as well.
    EXPECT_THROW(TAcmToPCM{overrun}, EAcmToPCM);

    // Without a source nothing is set up.
    TAcmDecoderStream idle(nullptr, nullptr, 0);
    char b[4];
    // With no format and no source, reads give nothing and the size stays 0.
    EXPECT_EQ(idle.Read(b, 4), 0);
    EXPECT_EQ(idle.Size(), 0);
}

TEST(DecoderStreamTest, AWaveWithAnUnknownTagIsRefusedByTheDecoder) {
    std::string file = Fixture("tone440_8k_alaw.wav");
    // In the fixture's wave header, bytes 20 and 21 hold the format tag little-endian, so these
    // two writes retag it.
    file[20] = 0x34;  // format tag 0x1234
    file[21] = 0x12;
    pw::MemoryStream source(file);
    TWaveReaderStream reader(&source, false);
    // The tag is changed only after the reader has parsed the header, so the refusal comes from
    // the decoder, as EAcmToPCM.
    EXPECT_THROW(
        TAcmDecoderStream(&reader.Format(), &reader, static_cast<std::int32_t>(reader.Size())),
        EAcmToPCM);
}

}  // namespace
