/*
 * Checks the plot files written by TPlotFileExt: a 36-byte header, the name passed to Open, then
 * one signed byte per point. Helpers pack sample values into 16-bit little-endian PCM, feed it to
 * a plot in pieces of a chosen size, and read the points back from the offset stored at byte 16.
 * The expectations pin down the arithmetic. A block is rate × 2 bytes and yields up to 1000
 * points, and a point is a chunk's minimum or maximum divided by 256 toward zero. Splitting the
 * input differently must not change a single byte.
 */
#include "audio/plot_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/debug_logger.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

namespace {

// Negative values wrap through the uint16 cast to their two's-complement bit pattern, so -300 is
// stored as 0xFED4.
std::string Pcm(const std::vector<int>& samples) {
    std::string bytes(samples.size() * 2, '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        pw::PutU16(bytes.data() + 2 * i, static_cast<std::uint16_t>(samples[i]));
    return bytes;
}

// Writes a plot of pcm fed in pieces of the given size; returns the file's bytes.
std::string Plot(const std::string& path, int rate, int channels, const std::string& pcm,
                 size_t piece = 32768) {
    TPlotFileExt plot(1000, 8192, 1024);
    // FileName is where the file is written; the name passed to Open is what gets recorded after
    // the header, and the 25-character test below passes a different one.
    plot.FileName = path;
    EXPECT_TRUE(plot.Open(path, rate, channels, 2));
    // The last piece may be short: std::min trims it to the bytes still left.
    for (size_t pos = 0; pos < pcm.size(); pos += piece) {
        EXPECT_TRUE(plot.WriteAndLoad(pcm.data() + pos, std::min(piece, pcm.size() - pos)));
    }
    // WriteFlush comes before Close so that bytes still held in the block buffer, such as a
    // trailing partial block, are plotted.
    plot.WriteFlush();
    plot.Close();
    return pw::ReadFileBytes(path);
}

std::vector<int> Points(const std::string& file) {
    // Byte 16 holds the offset of the first point; every byte from there to the end of the file is
    // one point, read as a signed char.
    const std::uint32_t first = pw::GetU32(file.data() + 16);
    std::vector<int> points;
    for (size_t i = first; i < file.size(); ++i)
        points.push_back(static_cast<signed char>(file[i]));
    return points;
}

}  // namespace

TEST(PlotFile, HeaderAndNameThenOnePointPerChunk) {
    pwtest::TempDir dir;
    const std::string path = dir.file("plot.plt");
    // 1000 Hz mono: one sample per point, the value divided by 256 toward zero.
    std::vector<int> samples(1000, 0);
    // Toward zero: -32768 gives -128, 32767 gives 127 (not 128), -300 gives -1, 100 gives 0, -255
    // gives 0 (not -1), 256 gives 1, and the zero samples stay 0.
    samples[0] = -32768;
    samples[1] = 32767;
    samples[2] = -300;
    samples[3] = 100;
    samples[4] = -255;
    samples[5] = 256;
    const std::string file = Plot(path, 1000, 1, Pcm(samples));
    // The first word is a fixed constant; 36 is the header length, followed by the rate and the
    // channel count.
    EXPECT_EQ(pw::GetU32(file.data() + 0), 0x007CFFE2u);
    EXPECT_EQ(pw::GetU32(file.data() + 4), 36u);
    EXPECT_EQ(pw::GetU32(file.data() + 8), 1000u);
    EXPECT_EQ(pw::GetU32(file.data() + 12), 1u);
    // The first point follows the 36-byte header and the name directly, with no terminator or
    // padding.
    EXPECT_EQ(pw::GetU32(file.data() + 16), 36u + path.size());
    // Bytes 20 to 35 are left zero.
    EXPECT_EQ(file.substr(20, 16), std::string(16, '\0'));
    EXPECT_EQ(file.substr(36, path.size()), path);
    const std::vector<int> points = Points(file);
    ASSERT_EQ(points.size(), 1000u);
    EXPECT_EQ(std::vector<int>(points.begin(), points.begin() + 7),
              (std::vector<int>{-128, 127, -1, 0, 0, 1, 0}));
}

TEST(PlotFile, PathOf25CharactersPutsThePointsAt61) {
    pwtest::TempDir dir;
    const std::string path = dir.file("p.plt");
    TPlotFileExt plot;
    plot.FileName = path;
    const std::string name(25, 'n');
    ASSERT_TRUE(plot.Open(name, 8000, 1, 2));
    plot.WriteAndLoad(Pcm(std::vector<int>(16, 512)).data(), 32);
    plot.WriteFlush();
    plot.Close();
    const std::string file = pw::ReadFileBytes(path);
    // 36 + 25 = 61: the recorded name is Open's argument, not FileName.
    EXPECT_EQ(pw::GetU32(file.data() + 16), 61u);
    EXPECT_EQ(file.substr(36, 25), name);
    EXPECT_EQ(file.size(), 61u + 2);  // 8000 Hz: 8 samples a point, two whole chunks
}

TEST(PlotFile, MinimumAndMaximumAlternateOverTheExaminedSamples) {
    pwtest::TempDir dir;
    // 4000 Hz: chunks of 4 samples, of which the first 3 are examined.
    std::vector<int> samples;
    for (int i = 0; i < 4000; ++i) {
        for (int v : {100, -300, 50, 30000}) samples.push_back(v);
    }
    // The loop builds 16000 samples; only the first 4000, that is 1000 chunks of 4, are kept.
    samples.resize(4000);
    const std::vector<int> points = Points(Plot(dir.file("a.plt"), 4000, 1, Pcm(samples)));
    ASSERT_EQ(points.size(), 1000u);
    // Over the examined {100, -300, 50} the minimum -300 gives -1 and the maximum 100 gives 0; the
    // skipped 30000 would have given 117. Even chunks give the minimum, odd ones the maximum.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(points[i], i % 2 == 0 ? -1 : 0) << i;
}

TEST(PlotFile, PointCountsForCommonFormats) {
    pwtest::TempDir dir;
    // The cases imply chunks of rate × 2 / 1000 bytes, rounded down: 44 at 22050 Hz, 16 at 8000
    // Hz, 88 at 44100 Hz stereo. So 66150 bytes give 1000 points plus 22050 / 44 = 501 whole
    // chunks of the partial block.
    struct Case {
        int rate, channels;
        size_t bytes, points;
    } cases[] = {
        {22050, 1, 44100, 1000},                // 44-byte chunks, the last 100 bytes unplotted
        {22050, 1, 44100 + 22050, 1000 + 501},  // a partial block: its whole chunks
        {8000, 1, 16000 * 3, 3000},
        {44100, 2, 88200, 1000},  // half a second: 500 left/right pairs
        {44100, 2, 100, 1},       // shorter than a block: one whole chunk
        {999, 1, 20000, 0},       // below 1000 Hz: no points, no endless loop
        {0, 1, 20000, 0},
    };
    // Every case writes the same path; each run replaces the previous file whole.
    for (const Case& c : cases) {
        const std::string file =
            Plot(dir.file("c.plt"), c.rate, c.channels, std::string(c.bytes, '\x10'));
        EXPECT_EQ(Points(file).size(), c.points) << c.rate << "/" << c.channels << "/" << c.bytes;
    }
}

TEST(PlotFile, StereoPointsPairLeftAndRight) {
    pwtest::TempDir dir;
    std::vector<int> samples;
    for (int i = 0; i < 44100; ++i) {
        samples.push_back(-1024);  // left
        samples.push_back(2560);   // right
    }
    const std::vector<int> points = Points(Plot(dir.file("s.plt"), 44100, 2, Pcm(samples)));
    // 44100 frames × 4 bytes = 176400 bytes, two blocks of 88200, so 2000 points.
    ASSERT_EQ(points.size(), 2000u);
    // -1024 / 256 = -4 and 2560 / 256 = 10: even points come from the left channel, odd ones from
    // the right.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(points[i], i % 2 == 0 ? -4 : 10) << i;
}

TEST(PlotFile, PiecesOfAnySizeGiveTheSameFile) {
    pwtest::TempDir dir;
    std::vector<int> samples(50000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int>(20000 * std::sin(i * 0.01));
    const std::string pcm = Pcm(samples);
    // The reference is written in one piece; 777 and 1 split samples and chunks across calls.
    const std::string whole = Plot(dir.file("same.plt"), 22050, 1, pcm, pcm.size());
    EXPECT_EQ(Plot(dir.file("same.plt"), 22050, 1, pcm, 777), whole);
    EXPECT_EQ(Plot(dir.file("same.plt"), 22050, 1, pcm, 1), whole);

    // Whole blocks (88200 bytes of 44.1 kHz stereo) in the pieces are plotted
    // in place, the rest through the block buffer: the same points either way,
    // also when a piece starts in the middle of a block.
    std::vector<int> stereo(400000);
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = static_cast<int>(30000 * std::sin(i * 0.003 + (i % 2) * 1.5));
    const std::string pcm2 = Pcm(stereo);
    const std::string expected = Plot(dir.file("stereo.plt"), 44100, 2, pcm2, 1000);
    // 88200 matches the blocks, while 88201 and 88199 drift by a byte a piece so that pieces begin
    // mid-block; 262144 and the whole stream span several blocks in one call.
    for (size_t piece : {size_t{88200}, size_t{88201}, size_t{88199}, size_t{262144}, pcm2.size()})
        EXPECT_EQ(Plot(dir.file("stereo.plt"), 44100, 2, pcm2, piece), expected) << piece;
}

TEST(PlotFile, AnExistingFileIsReplacedWhole) {
    pwtest::TempDir dir;
    const std::string path = dir.write("old.plt", std::string(100000, 'o'));
    // 16000 zero bytes at 8000 Hz are exactly one block: 1000 points.
    const std::string file = Plot(path, 8000, 1, std::string(16000, '\0'));
    // None of the longer old file's 'o' bytes survive past the new content.
    EXPECT_EQ(file.size(), 36u + path.size() + 1000u);
}

TEST(PlotFile, FailuresGoToTheDebugLogAndFilingGoesOn) {
    pwtest::TempDir dir;
    // The debug log is written under ALLUSERSPROFILE, here pointed at the temp folder.
    pwtest::ScopedEnv env("ALLUSERSPROFILE", dir.path().c_str());
    TQfsDebugLogger logger;
    TPlotFileExt plot;
    plot.FileName = dir.file("missing/folder/x.plt");
    // Open fails because the folder does not exist, and it is not created.
    EXPECT_FALSE(plot.Open(plot.FileName, 22050, 1, 2));
    // Writes after a failed Open still report success, so filing carries on without a plot.
    EXPECT_TRUE(plot.WriteAndLoad(std::string(100000, '\0').data(), 100000));
    plot.WriteFlush();
    plot.Close();
    const std::string log = pw::ReadFileBytes(dir.path() + "/Quoria4/System/Settings/DebugLog.Csv");
    EXPECT_NE(log.find(",\"Plotfile.OpenFileWrite - "), std::string::npos) << log;
    EXPECT_FALSE(pw::DirectoryExists(dir.file("missing")));
}
