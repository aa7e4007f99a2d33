// Filing's output held against golden digests: for every audio fixture, filed
// as it is and converted, the wave file, the plot file and the list file (its
// filing dates zeroed) must stay the same byte for byte. The golden file,
// tests/data/audio/filing_golden.txt, was made by the filing as it ran before
// decoding moved to a thread of its own; any change to how filing reads,
// converts, plots or writes must leave every digest as it is.
//
// mpg123 and soxr choose their code by the processor, and their outputs differ
// in the last bits between those choices: the digests hold on processors with
// AVX (the decoder the golden file was made with). Elsewhere the MPEG cases are
// skipped; the wave cases hold everywhere.
//
// To write the golden file afresh (only for a deliberate change of output):
//   PLUMWIRE_WRITE_FILING_GOLDEN=1 audio_tests --gtest_filter='FilingGolden.*'

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_list_file.h"
#include "audio/debug_logger.h"
#include "audio/save_to_audio_list.h"
#include "audio_list_fixture.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

namespace {

std::string Sha256(const std::string& path) {
    std::string out;
    if (FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char buf[128];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out.substr(0, out.find(' '));
}

struct GoldenCase {
    const char* fixture;
    std::uint32_t rate;  // 0: filed as it is
    std::uint16_t channels;
    std::string Key() const {
        return std::string(fixture) + " " +
               (rate ? std::to_string(rate) + "/" + std::to_string(channels) : "kept");
    }
    bool Mpeg() const { return !std::string(fixture).ends_with(".wav"); }
};

const GoldenCase kCases[] = {
    {"music_44k_stereo.mp2", 0, 0},          {"music_44k_stereo.mp2", 22050, 1},
    {"music_44k_stereo.mp2", 44100, 1},      {"music_44k_stereo.mp2", 48000, 2},
    {"music_44k_stereo.mp2", 8000, 1},       {"tone1000_48k_stereo.mp2", 0, 0},
    {"tone1000_48k_stereo.mp2", 22050, 1},   {"tone440_44k_mono.mp2", 0, 0},
    {"tone440_44k_mono.mp2", 22050, 1},      {"tone1000_24k_stereo.mp2", 22050, 1},
    {"tone1000_44k_stereo.mp3", 0, 0},       {"tone1000_44k_stereo.mp3", 22050, 1},
    {"tone440_48k_mono_id3.mp3", 22050, 1},  {"tone440_8k_mono.mp3", 0, 0},
    {"tone1000_44k_stereo.wav", 0, 0},       {"tone1000_44k_stereo.wav", 22050, 1},
    {"tone440_11k_mono_u8.wav", 0, 0},       {"tone440_11k_mono_u8.wav", 22050, 1},
    {"tone440_8k_imaadpcm.wav", 22050, 1},   {"tone440_8k_msadpcm.wav", 0, 0},
    {"tone440_8k_alaw.wav", 0, 0},           {"tone440_8k_gsm.wav", 22050, 1},
    {"tone1000_44k_stereo_mp2.wav", 0, 0},   {"tone1000_44k_stereo_mp2.wav", 22050, 1},
};

// Files one case into a fresh list whose clip folder is the Windows share
// "X:\Clips" mounted in a temporary folder, so that the plot's name and the
// list's bytes do not depend on where the test runs. Returns "wave <size>
// <sha256> plot <size> <sha256> list <size> <sha256>".
std::string FileAndDigest(const GoldenCase& c) {
    pwtest::TempDir dir;
    pwtest::ScopedEnv env{"ALLUSERSPROFILE", dir.path().c_str()};
    TQfsDebugLogger logger;
    pw::ForceDirectories(dir.file("clips"));
    audiolist::SetWindowsPathMap("X:\\Clips=" + dir.file("clips"));
    struct ClearMap {
        ~ClearMap() { audiolist::SetWindowsPathMap(""); }
    } clearMap;
    const std::string list = audiotest::MakeList(dir, 4, 1e9, 1e9, "X:\\Clips\\");
    pw::FileStream source(pwtest::TestDataPath(std::string("audio/") + c.fixture),
                          pw::FileOpenMode::Read);
    TQrSaveToAudioList saver(list, c.Mpeg(), source.Size(), &source, "X12AB", "desk");
    saver.MakeRoom = true;
    saver.ConvertFormat = c.rate != 0;
    if (c.rate) {
        saver.SampleRate = c.rate;
        saver.Channels = c.channels;
    }
    saver.Description = c.fixture;
    saver.Execute();
    if (saver.FiledId == 0) return "not filed";

    // The filing dates are the only bytes that depend on the clock.
    std::string listBytes = pw::ReadFileBytes(list);
    const audiolist::TAudioListHeader h = audiotest::HeaderOf(listBytes);
    for (std::int32_t slot = 0; slot < h.Capacity(); ++slot) {
        const std::size_t at = h.InfoTableOffset() +
                               static_cast<std::size_t>(slot) * audiolist::kInfoRecordSize +
                               audiolist::kInfoFiledDate;
        if (at + 8 <= listBytes.size()) listBytes.replace(at, 8, 8, '\0');
    }
    const std::string dated = dir.file("list-undated.nal");
    std::ofstream(dated, std::ios::binary) << listBytes;

    const std::string base = dir.file("clips/" + audiolist::ClipBaseName(saver.FiledId));
    std::ostringstream out;
    for (const auto& [kind, path] : {std::pair<const char*, std::string>{"wave", base + ".wav"},
                                     {"plot", base + ".plt"},
                                     {"list", dated}}) {
        pw::FileInfo info;
        if (!pw::GetFileInfo(path, info)) return std::string("no ") + kind;
        out << (kind == std::string("wave") ? "" : " ") << kind << " " << info.size << " "
            << Sha256(path);
    }
    return out.str();
}

std::string GoldenPath() { return pwtest::TestDataPath("audio/filing_golden.txt"); }

std::map<std::string, std::string> ReadGolden() {
    std::map<std::string, std::string> golden;
    std::ifstream in(GoldenPath());
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // "<fixture> <kept|rate/channels>: <digests>"
        const auto colon = line.find(": ");
        if (colon != std::string::npos) golden[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return golden;
}

}  // namespace

TEST(FilingGolden, WaveAndPlotAndListStayByteForByte) {
    if (std::getenv("PLUMWIRE_WRITE_FILING_GOLDEN")) {
        std::ofstream out(GoldenPath(), std::ios::trunc);
        out << "# Digests of what filing writes for each fixture (see tests/audio/"
               "filing_golden_test.cpp):\n"
               "# <fixture> <kept | rate/channels>: wave <size> <sha256> plot <size> <sha256> "
               "list <size> <sha256>\n";
        for (const GoldenCase& c : kCases) out << c.Key() << ": " << FileAndDigest(c) << "\n";
        GTEST_SKIP() << "wrote " << GoldenPath();
    }
    const std::map<std::string, std::string> golden = ReadGolden();
    ASSERT_EQ(golden.size(), std::size(kCases)) << GoldenPath();
    const bool sameDecoder = __builtin_cpu_supports("avx");
    int compared = 0;
    for (const GoldenCase& c : kCases) {
        if (c.Mpeg() && !sameDecoder) continue;
        SCOPED_TRACE(c.Key());
        const auto expected = golden.find(c.Key());
        ASSERT_NE(expected, golden.end());
        EXPECT_EQ(FileAndDigest(c), expected->second);
        ++compared;
    }
    if (!sameDecoder)
        std::printf("FilingGolden: no AVX here; %d wave cases compared, MPEG cases skipped\n",
                    compared);
}
