/*
 * Drives TQrSaveToAudioList end to end against a media list in a temp folder and checks what it
 * leaves behind: the list entry, a 16-bit PCM wave file that sox reads back, a plot file, and the
 * debug log. Helpers build a fresh list with its log home redirected, read its only entry, and
 * turn Execute's exception into its message. Other helpers wrap streams so that writes run out of
 * room or reads throw after a byte budget. Later tests cover refused compressed sources, list
 * errors before any entry exists, cleanup on failure or abort, renaming, the error text table, and
 * the Windows form of paths written into plot files.
 */
#include "audio/save_to_audio_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "audio/audio_list_stream.h"
#include "audio/debug_logger.h"
#include "audio/wave_stream.h"
#include "audio_list_fixture.h"
#include "platform/bytestream.h"
#include "platform/range_lock.h"

using namespace audiolist;
using namespace audiotest;

namespace {

// Runs a command and returns its standard output.
std::string RunCommand(const std::string& command) {
    std::string out;
    // If the command cannot be started the result is an empty string.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A list in its own folder, a debug log home, and the source file.
struct Filing {
    // Members are built in declaration order: the temp folder first, then ALLUSERSPROFILE pointed
    // into it, then the logger, so log rows land in the DebugLog.Csv that Log() reads inside this
    // folder.
    pwtest::TempDir dir;
    pwtest::ScopedEnv env{"ALLUSERSPROFILE", dir.path().c_str()};
    TQfsDebugLogger logger;
    std::string list;
    std::unique_ptr<pw::FileStream> source;

    // The list sits in an audio subfolder, where filing puts the clip files; the capacity is the
    // number of entries the list can hold, and 1 gives a list that one entry fills.
    explicit Filing(std::int32_t capacity = 16) {
        EXPECT_TRUE(pw::ForceDirectories(dir.file("audio")));
        list = MakeList(dir, capacity, 1e9, 1e8, "", "audio/List.nal");
    }
    // The stream is owned by Filing, so it outlives the saver declared after it; a second Open
    // replaces it.
    pw::ByteStream* Open(const std::string& fixture) {
        source = std::make_unique<pw::FileStream>(pwtest::TestDataPath("audio/" + fixture),
                                                  pw::FileOpenMode::Read);
        return source.get();
    }
    // Every file in the folder except the list itself, that is, whatever filing left behind.
    std::vector<std::string> ClipFiles() const {
        std::vector<std::string> names;
        for (const pw::FileInfo& f : pw::ScanFolder(dir.file("audio"), "*").files) {
            if (f.name != "List.nal") names.push_back(f.name);
        }
        return names;
    }
    std::string Log() const {
        const std::string path = dir.path() + "/Quoria4/System/Settings/DebugLog.Csv";
        // No log file means nothing was logged.
        return pw::FileExists(path) ? pw::ReadFileBytes(path) : "";
    }
    std::int32_t Entries() const { return HeaderOf(pw::ReadFileBytes(list)).EntryCount(); }
};

// Expects exactly one entry; if Select fails the returned object stays default-built, so the
// caller's field checks fail.
TAudioClipTransferObject OnlyEntry(const std::string& list) {
    pw::FileStream fs(list, pw::FileOpenMode::Read);
    TAudioListStreamReader reader;
    TAudioClipTransferObject c;
    EXPECT_EQ(reader.Open(&fs, 100), 0);
    EXPECT_EQ(reader.Count(), 1);
    if (reader.Select(0) == 0) reader.Fetch(c);
    return c;
}

// Execute's exception message, or an empty string when it succeeds.
std::string ErrorOf(TQrSaveToAudioList& saver) {
    try {
        saver.Execute();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A stream that fails once a number of bytes passed through it.
class FailingAfter : public pw::ByteStream {
public:
    // With throwOnRead, reads are capped at the remaining budget and the first read after it is
    // spent throws; without it, reads pass through whole. Writes are always capped, returning 0
    // once the budget is spent, as on a full disk.
    FailingAfter(std::unique_ptr<pw::ByteStream> inner, std::int64_t budget, bool throwOnRead)
        : inner_(std::move(inner)), budget_(budget), throwOnRead_(throwOnRead) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        if (throwOnRead_ && budget_ <= 0) throw std::runtime_error("Simulated decode failure");
        const std::int64_t n =
            inner_->Read(buffer, std::min(count, throwOnRead_ ? budget_ : count));
        budget_ -= n;
        return n;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const std::int64_t n =
            inner_->Write(buffer, std::max<std::int64_t>(0, std::min(count, budget_)));
        budget_ -= n;
        return n;
    }
    std::int64_t Seek(std::int64_t offset, pw::SeekOrigin origin) override {
        return inner_->Seek(offset, origin);
    }
    std::int64_t Size() override { return inner_->Size(); }
    bool Flush() override { return inner_->Flush(); }

private:
    std::unique_ptr<pw::ByteStream> inner_;
    std::int64_t budget_;
    bool throwOnRead_;
};

// A saver whose clip file runs out of space after a number of bytes.
class FullDiskSaver : public TQrSaveToAudioList {
public:
    using TQrSaveToAudioList::TQrSaveToAudioList;
    std::int64_t budget = 10000;

protected:
    // Wraps the real clip file so that writes stop after budget bytes; budget is read when the
    // file is created, so it must be set before Execute.
    std::unique_ptr<pw::ByteStream> CreateClipFile(const std::string& path) override {
        return std::make_unique<FailingAfter>(TQrSaveToAudioList::CreateClipFile(path), budget,
                                              false);
    }
};

}  // namespace

// The fixtures filed with and without conversion: the entry, the wave file a
// standard reader accepts, and a plot with one point per millisecond per channel.
TEST(SaveToAudioList, FilesTheFixturesWithAndWithoutConversion) {
    // Converted cases always come out as 22050 Hz mono; kept ones keep the source's rate and
    // channels.
    const struct {
        const char* fixture;
        bool convert;
        std::uint32_t rate;
        std::uint16_t channels;
    } cases[] = {
        {"tone1000_48k_stereo.mp2", false, 48000, 2}, {"tone1000_48k_stereo.mp2", true, 22050, 1},
        {"tone440_44k_mono.mp2", false, 44100, 1},    {"tone440_44k_mono.mp2", true, 22050, 1},
        {"tone1000_44k_stereo.mp3", false, 44100, 2}, {"tone1000_44k_stereo.mp3", true, 22050, 1},
        {"tone440_48k_mono_id3.mp3", true, 22050, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.convert ? " converted" : ""));
        Filing f;
        pw::ByteStream* src = f.Open(c.fixture);
        // The second argument is true for the MPEG fixtures and false for wave and raw sources;
        // the third is the size estimate, here the source's full size.
        TQrSaveToAudioList saver(f.list, true, src->Size(), src, "X12AB", "desk");
        saver.ConvertFormat = c.convert;
        saver.MakeRoom = true;
        saver.Description = c.fixture;
        std::vector<double> progress;
        // The test needs only at least one progress report.
        saver.OnProgress = [&](TQrSaveToAudioList&, double percent) {
            progress.push_back(percent);
        };
        ASSERT_NO_THROW(saver.Execute());
        ASSERT_NE(saver.FiledId, 0);
        EXPECT_FALSE(progress.empty());

        const TAudioClipTransferObject e = OnlyEntry(f.list);
        EXPECT_EQ(e.Id, saver.FiledId);
        EXPECT_EQ(e.Name, "X12AB");
        EXPECT_EQ(e.Description, c.fixture);
        EXPECT_EQ(e.UserName, "desk");
        EXPECT_EQ(e.Flags, 0);
        EXPECT_EQ(e.FormatCode, 4);
        EXPECT_EQ(e.SampleRate, static_cast<std::int32_t>(c.rate));
        EXPECT_EQ(e.Channels, c.channels);

        // Both clip files are named ClipBaseName(id) and sit in the list's audio folder.
        const std::string wave = f.dir.file("audio/" + ClipBaseName(saver.FiledId) + ".wav");
        const std::string plot = f.dir.file("audio/" + ClipBaseName(saver.FiledId) + ".plt");
        EXPECT_EQ(saver.PlotFileName, plot);
        // No other files are created.
        EXPECT_EQ(f.ClipFiles(), (std::vector<std::string>{ClipBaseName(saver.FiledId) + ".plt",
                                                           ClipBaseName(saver.FiledId) + ".wav"}));
        pw::FileInfo info;
        ASSERT_TRUE(pw::GetFileInfo(wave, info));
        // The entry's size is the wave file's size, and the list's total matches it because this
        // is the only entry.
        EXPECT_EQ(e.Size, static_cast<double>(info.size));
        EXPECT_EQ(HeaderOf(pw::ReadFileBytes(f.list)).TotalSize(), e.Size);

        // A standard reader agrees on rate, channels and length.
        EXPECT_EQ(RunCommand("sox --i -r '" + wave + "'"), std::to_string(c.rate));
        EXPECT_EQ(RunCommand("sox --i -c '" + wave + "'"), std::to_string(c.channels));
        EXPECT_EQ(RunCommand("sox --i -b '" + wave + "'"), "16");
        // The sample count is per channel, so the data size is samples × 2 bytes × channels.
        const std::int64_t samples = std::stoll(RunCommand("sox --i -s '" + wave + "'"));
        const std::int64_t dataBytes = samples * 2 * c.channels;
        // A 44-byte header: a wave header with no extra chunks.
        EXPECT_EQ(static_cast<std::int64_t>(info.size), dataBytes + 44);
        // The length is rounded to the nearest millisecond: 22050 samples at 22050 Hz give 1000.
        EXPECT_EQ(e.LengthMs, static_cast<std::int32_t>(std::nearbyint(samples * 1000.0 / c.rate)));
        EXPECT_NEAR(e.LengthMs, 1000, 80);  // the fixtures hold one second

        const std::string plotBytes = pw::ReadFileBytes(plot);
        EXPECT_EQ(pw::GetU32(plotBytes.data() + 8), c.rate);
        EXPECT_EQ(pw::GetU32(plotBytes.data() + 12), c.channels);
        // Points are the bytes after the offset at byte 16, about 1000 per second per channel, so
        // one second of stereo gives about 2000.
        const std::int64_t points =
            static_cast<std::int64_t>(plotBytes.size()) - pw::GetU32(plotBytes.data() + 16);
        EXPECT_NEAR(points, e.LengthMs * c.channels, 2 * c.channels);
    }
}

TEST(SaveToAudioList, RawAndWaveSourcesAlwaysBecome16BitPcm) {
    {
        SCOPED_TRACE("raw PCM already at the wanted format: copied as it is");
        Filing f;
        std::string pcm(22050 * 2, '\0');
        // The char cast wraps i × 7, so any shifted or altered byte shows in the comparison.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 7);
        pw::MemoryStream src(pcm);
        TQrSaveToAudioList saver(f.list, false, src.Size(), &src, "raw", "desk");
        // A raw source has no header; only its rate is given, and 1000 ms for 44100 bytes at 22050
        // Hz holds only for 16-bit mono.
        saver.SourceIsRaw = true;
        saver.RawSampleRate = 22050;
        saver.ConvertFormat = true;
        ASSERT_NO_THROW(saver.Execute());
        const std::string wave =
            pw::ReadFileBytes(f.dir.file("audio/" + ClipBaseName(saver.FiledId) + ".wav"));
        // The data after the 44-byte header is the input, byte for byte.
        EXPECT_EQ(wave.substr(44), pcm);
        EXPECT_EQ(OnlyEntry(f.list).LengthMs, 1000);
    }
    {
        SCOPED_TRACE("8-bit wave without conversion: widened to 16 bits");
        Filing f;
        pw::ByteStream* src = f.Open("tone440_11k_mono_u8.wav");
        TQrSaveToAudioList saver(f.list, false, src->Size(), src, "u8", "desk");
        // ConvertFormat is left unset: the 8-bit source keeps its 11025 Hz rate but is still
        // widened to 16 bits.
        ASSERT_NO_THROW(saver.Execute());
        const std::string wave = f.dir.file("audio/" + ClipBaseName(saver.FiledId) + ".wav");
        EXPECT_EQ(RunCommand("sox --i -b '" + wave + "'"), "16");
        EXPECT_EQ(RunCommand("sox --i -r '" + wave + "'"), "11025");
        const TAudioClipTransferObject e = OnlyEntry(f.list);
        EXPECT_EQ(e.SampleRate, 11025);
        EXPECT_EQ(e.LengthMs, 1000);
    }
    {
        SCOPED_TRACE("ADPCM wave, compressed accepted, converted");
        Filing f;
        pw::ByteStream* src = f.Open("tone440_8k_imaadpcm.wav");
        TQrSaveToAudioList saver(f.list, false, src->Size(), src, "adpcm", "desk");
        saver.ConvertFormat = true;
        ASSERT_NO_THROW(saver.Execute());
        const TAudioClipTransferObject e = OnlyEntry(f.list);
        EXPECT_EQ(e.SampleRate, 22050);
        EXPECT_NEAR(e.LengthMs, 1000, 80);
    }
}

TEST(SaveToAudioList, NoSizeEstimateReservesTheLargestClip) {
    pwtest::TempDir dir;
    const std::string list = MakeList(dir, 4, 1000, 100);  // 128 bytes would be too large
    pw::MemoryStream empty;
    TQrSaveToAudioList saver(list, false, 0, &empty, "empty", "desk");
    saver.SourceIsRaw = true;
    ASSERT_NO_THROW(saver.Execute());
    const TAudioClipTransferObject e = OnlyEntry(list);
    // The empty source yields only the header, and the list total drops to that size after the
    // reservation.
    EXPECT_EQ(e.Size, 44);  // the wave header alone
    EXPECT_EQ(e.LengthMs, 0);
    EXPECT_EQ(HeaderOf(pw::ReadFileBytes(list)).TotalSize(), 44);
}

TEST(SaveToAudioList, CompressedSourcesRefusedWhenNotAccepted) {
    for (const char* fixture : {"tone440_8k_imaadpcm.wav", "tone440_44k_mono.mp2"}) {
        Filing f;
        pw::ByteStream* src = f.Open(fixture);
        // True only for the .mp2 fixture, as the other tests pass MPEG sources.
        TQrSaveToAudioList saver(f.list, std::string(fixture).ends_with(".mp2"), src->Size(), src,
                                 "x", "desk");
        saver.AcceptCompressed = false;
        EXPECT_EQ(ErrorOf(saver), "Server settings require uncompressed wave audio!") << fixture;
        // The refusal comes before any entry or clip file is created.
        EXPECT_EQ(f.Entries(), 0);
        EXPECT_TRUE(f.ClipFiles().empty());
    }
}

TEST(SaveToAudioList, ListProblemsBeforeTheEntryExists) {
    {
        Filing f;
        pw::FileStream other(f.list, pw::FileOpenMode::ReadWrite);
        // A second handle holds a lock on the list's first 16 bytes, so the saver finds the list
        // in use.
        ASSERT_EQ(pw::TryLockRange(other.Handle(), 0, 16), pw::RangeLockResult::Locked);
        pw::ByteStream* src = f.Open("tone440_44k_mono.mp2");
        TQrSaveToAudioList saver(f.list, true, src->Size(), src, "x", "desk");
        EXPECT_EQ(ErrorOf(saver),
                  "Unable to add audio to the specified media list. The request could not be "
                  "performed because the "
                  "media list is in use!");
        EXPECT_TRUE(f.ClipFiles().empty());
    }
    {
        Filing f;
        // Overwriting the first word makes the header check fail.
        Patch(f.list, 0, U32(0x12345678));
        pw::ByteStream* src = f.Open("tone440_44k_mono.mp2");
        TQrSaveToAudioList saver(f.list, true, src->Size(), src, "x", "desk");
        EXPECT_EQ(ErrorOf(saver),
                  "Unable to access the specified media list. The media list is does not have a "
                  "valid header!");
    }
    {
        Filing f;
        pw::ByteStream* src = f.Open("tone440_44k_mono.mp2");
        // A list that does not exist raises a file error rather than a list message.
        TQrSaveToAudioList saver(f.dir.file("audio/none.nal"), true, src->Size(), src, "x", "desk");
        EXPECT_THROW(saver.Execute(), pw::EFileError);
    }
    {
        // A full list whose only entry is on hold cannot make room.
        Filing f(1);
        {
            OpenList list(f.list);
            TAudioClipTransferObject held = NewClip("held", 10, kFlagHold);
            // HoldUntil lies after now, so the only entry cannot be removed to make room.
            held.HoldUntil = pw::Now() + 1;
            ASSERT_EQ(list.updater.Add(held, false, true), 0);
        }
        pw::ByteStream* src = f.Open("tone440_44k_mono.mp2");
        TQrSaveToAudioList saver(f.list, true, src->Size(), src, "x", "desk");
        saver.MakeRoom = true;
        EXPECT_EQ(ErrorOf(saver),
                  "Unable to add audio to the specified media list. The audio list has reached its "
                  "maximum capacity!");
        // The held entry stays, and nothing is added.
        EXPECT_EQ(f.Entries(), 1);
        EXPECT_TRUE(f.ClipFiles().empty());
    }
}

TEST(SaveToAudioList, FailuresHalfWayCancelTheEntryAndLeaveNoFiles) {
    {
        SCOPED_TRACE("a full disk");
        Filing f;
        pw::ByteStream* src = f.Open("tone1000_48k_stereo.mp2");
        FullDiskSaver saver(f.list, true, src->Size(), src, "x", "desk");
        saver.budget = 70000;  // the header and part of the audio
        const std::string error = ErrorOf(saver);
        // Searched for rather than compared, as the message may go on after this text.
        EXPECT_NE(error.find("Cannot write the audio file"), std::string::npos) << error;
        EXPECT_EQ(saver.FiledId, 0);
        EXPECT_EQ(f.Entries(), 0);
        // The total returns to 0, so the space reserved for the entry is released too.
        EXPECT_EQ(HeaderOf(pw::ReadFileBytes(f.list)).TotalSize(), 0);
        EXPECT_TRUE(f.ClipFiles().empty());
        EXPECT_NE(
            f.Log().find(
                ",\"QrSAveToAudioList.TQrSaveToAudioList.Execute - Cannot write the audio file"),
            std::string::npos)
            << f.Log();
    }
    {
        SCOPED_TRACE("a source that fails while decoding");
        Filing f;
        // 5000 bytes of the wave file are read, then the next read throws.
        FailingAfter src(
            std::make_unique<pw::FileStream>(pwtest::TestDataPath("audio/tone440_11k_mono_u8.wav"),
                                             pw::FileOpenMode::Read),
            5000, true);
        TQrSaveToAudioList saver(f.list, false, src.Size(), &src, "x", "desk");
        // The source's own message reaches the caller unchanged.
        EXPECT_EQ(ErrorOf(saver), "Simulated decode failure");
        EXPECT_EQ(f.Entries(), 0);
        EXPECT_TRUE(f.ClipFiles().empty());
        // The row ends with a closing quote and CRLF, so the message is logged whole.
        EXPECT_NE(
            f.Log().find(
                ",\"QrSAveToAudioList.TQrSaveToAudioList.Execute - Simulated decode failure\"\r\n"),
            std::string::npos)
            << f.Log();
    }
}

TEST(SaveToAudioList, DecoderFailuresOnItsThreadSurfaceAsBefore) {
    // The MPEG source fails part way: the decoding thread meets the failure,
    // filing raises it with its own message, logs it, cancels the entry and
    // leaves no files; with and without conversion, early and late.
    for (const bool convert : {false, true}) {
        for (const std::int64_t budget : {9000, 40000}) {
            SCOPED_TRACE(std::to_string(budget) + (convert ? " converted" : " kept"));
            Filing f;
            FailingAfter src(std::make_unique<pw::FileStream>(
                                 pwtest::TestDataPath("audio/music_44k_stereo.mp2"),
                                 pw::FileOpenMode::Read),
                             budget, true);
            TQrSaveToAudioList saver(f.list, true, src.Size(), &src, "x", "desk");
            saver.ConvertFormat = convert;
            EXPECT_EQ(ErrorOf(saver), "Simulated decode failure");
            // FiledId stays 0 when the entry is cancelled.
            EXPECT_EQ(saver.FiledId, 0);
            EXPECT_EQ(f.Entries(), 0);
            EXPECT_EQ(HeaderOf(pw::ReadFileBytes(f.list)).TotalSize(), 0);
            EXPECT_TRUE(f.ClipFiles().empty());
            EXPECT_NE(f.Log().find(",\"QrSAveToAudioList.TQrSaveToAudioList.Execute - Simulated "
                                   "decode failure\"\r\n"),
                      std::string::npos)
                << f.Log();
        }
    }
}

TEST(SaveToAudioList, AbortingCancelsTheEntryQuietly) {
    Filing f;
    pw::ByteStream* src = f.Open("tone1000_48k_stereo.mp2");
    TQrSaveToAudioList saver(f.list, true, src->Size(), src, "x", "desk");
    // The first progress report sets Aborted.
    saver.OnProgress = [](TQrSaveToAudioList& s, double) { s.Aborted = true; };
    // An abort is not an error: Execute returns normally and the entry is cancelled.
    EXPECT_NO_THROW(saver.Execute());
    EXPECT_EQ(saver.FiledId, 0);
    EXPECT_EQ(f.Entries(), 0);
    EXPECT_TRUE(f.ClipFiles().empty());
}

TEST(SaveToAudioList, RenameClip) {
    Filing f;
    std::int32_t id;
    {
        // Added through the list updater directly, so renaming is tested apart from filing.
        OpenList list(f.list);
        TAudioClipTransferObject c = NewClip("X12AB", 10);
        ASSERT_EQ(list.updater.Add(c, false, true), 0);
        // Add fills in the new entry's id.
        id = c.Id;
    }
    TQrDeleteFromAudioList deleter;
    deleter.RenameClip(f.list, id, "X12AB - Fire at mill");
    EXPECT_EQ(OnlyEntry(f.list).Name, "X12AB - Fire at mill");
    try {
        // An id with no entry gives the list-read message.
        deleter.RenameClip(f.list, id + 1, "stale");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Unable to rename the audio clip in the specified media list. The media list "
                     "could not be read!");
    }
}

TEST(SaveToAudioList, MediaListErrorTexts) {
    EXPECT_EQ(MediaListErrorText(0), "");
    EXPECT_EQ(MediaListErrorText(-9), "The media list is does not have a valid header!");
    EXPECT_EQ(MediaListErrorText(-19), "The selected audio clip is not currently recording");
    EXPECT_EQ(MediaListErrorText(-22), "The specified number of audio channels is not valid!");
    for (int code : {-23, 1, -100})
        EXPECT_EQ(MediaListErrorText(code), "An unknow error has occured!");
    // Every code from -1 to -22 has a non-empty text; codes outside that range, positive ones
    // included, get the generic text.
    for (int code = -1; code >= -22; --code) EXPECT_FALSE(MediaListErrorText(code).empty()) << code;
}

// ---- Paths as the station's programs see them ----------------------------------------

// Sets the process's path map for one scope.
struct ScopedPathMap {
    // The map applies to the whole process, so the destructor clears it for the tests that follow.
    explicit ScopedPathMap(const std::string& map) { SetWindowsPathMap(map); }
    ~ScopedPathMap() { SetWindowsPathMap(""); }
};

TEST(SaveToAudioList, StationPathTurnsMountedPathsBackIntoTheirWindowsForm) {
    // Entries are Windows=local pairs separated by ';': a drive folder, a UNC share with trailing
    // separators on both sides, and the drive root X: mapped to /.
    ScopedPathMap map("E:\\Clips=/mnt/clips;\\\\server\\audio\\=/srv/audio/;X:=/");
    const struct {
        const char* local;
        const char* station;
    } cases[] = {
        {"/mnt/clips/ZOD0003002A.plt", "E:\\Clips\\ZOD0003002A.plt"},
        {"/mnt/clips/sub/a b.wav", "E:\\Clips\\sub\\a b.wav"},
        {"/mnt/clips", "E:\\Clips"},
        {"/srv/audio/ZOD1.wav", "\\\\server\\audio\\ZOD1.wav"},
        // A mount ends at a folder boundary: this one falls to the root's mount.
        {"/mnt/clipsX/ZOD1.wav", "X:\\mnt\\clipsX\\ZOD1.wav"},
        // Under no mount: unchanged.
        {"relative/ZOD1.wav", "relative/ZOD1.wav"},
    };
    // Paths under /mnt/clips also lie under /, yet take E:\Clips; the rest of each path has its
    // slashes turned into backslashes.
    for (const auto& c : cases) EXPECT_EQ(StationPath(c.local), c.station) << c.local;

    // With an empty map every path stays as it is.
    ScopedPathMap none("");
    EXPECT_EQ(StationPath("/mnt/clips/ZOD1.plt"), "/mnt/clips/ZOD1.plt");
}

// The name written after a plot file's header.
std::string PlotName(const std::string& plotPath) {
    const std::string bytes = pw::ReadFileBytes(plotPath);
    if (bytes.size() < 36) return "<short>";
    // The first-point offset, bytes 16 to 19, read little-endian.
    const std::uint32_t firstPoint = static_cast<unsigned char>(bytes[16]) |
                                     static_cast<unsigned char>(bytes[17]) << 8 |
                                     static_cast<unsigned char>(bytes[18]) << 16 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[19])) << 24;
    // Marker strings instead of a throw, so a bad file fails the comparison with a readable value.
    if (firstPoint < 36 || firstPoint > bytes.size()) return "<bad offset>";
    return bytes.substr(36, firstPoint - 36);
}

TEST(SaveToAudioList, PlotFileNamesTheClipsPathAsTheStationSeesIt) {
    // A list whose folder is the Windows share mounted here.
    {
        Filing f;
        ASSERT_TRUE(pw::ForceDirectories(f.dir.file("share")));
        ScopedPathMap map("\\\\studio\\clips=" + f.dir.file("share"));
        // The list gets the share's Windows path, so its clips resolve through the map into the
        // local share folder.
        const std::string list = MakeList(f.dir, 8, 1e9, 1e8, "\\\\studio\\clips\\", "Mapped.nal");
        pw::ByteStream* src = f.Open("tone440_44k_mono.mp2");
        TQrSaveToAudioList saver(list, true, src->Size(), src, "X12AB", "desk");
        ASSERT_NO_THROW(saver.Execute());
        const std::string base = ClipBaseName(saver.FiledId);
        // The saver writes the plot to the local path.
        EXPECT_EQ(saver.PlotFileName, f.dir.file("share/" + base + ".plt"));
        // Inside the plot it records the path in the station's Windows form.
        EXPECT_EQ(PlotName(saver.PlotFileName), "\\\\studio\\clips\\" + base + ".plt");
    }
    // A list with its clips beside it, not mapped: the local path.
    {
        Filing f;
        pw::ByteStream* src = f.Open("tone440_44k_mono.mp2");
        TQrSaveToAudioList saver(f.list, true, src->Size(), src, "X12AB", "desk");
        ASSERT_NO_THROW(saver.Execute());
        // With no map, the recorded name is the local path itself.
        EXPECT_EQ(PlotName(saver.PlotFileName), f.dir.file("audio/" + ClipBaseName(saver.FiledId) + ".plt"));
    }
}
