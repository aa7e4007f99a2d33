#pragma once
// Shared pieces of the capture engine's tests: a host that records what the
// engine shows, a fresh program home per test, the settings file, the
// cycle-log entries read back from the log file, and waiting on the event
// loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "audio/audio_list_file.h"
#include "audio/audio_list_stream.h"
#include "audio/audio_list_updater.h"
#include "audio/save_to_audio_list.h"
#include "csv/csv_dataset.h"
#include "platform/bytestream.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "wirequeue/wire_queue_reader.h"

namespace apptest {

class RecordingView : public TCaptureHost {
public:
    void ControlsChanged() override { ++changes; }
    void WriteLogLine(const std::string& text) override {
        lines.push_back(text);
        all.push_back(text);
    }
    void ResetScreen() override { lines.clear(); }
    int changes = 0;
    std::vector<std::string> lines;  // since the last ResetScreen
    std::vector<std::string> all;    // every line ever written

    bool Has(const std::string& line) const {
        for (const std::string& l : all)
            if (l == line) return true;
        return false;
    }
    // Index of the first line (from start) that begins with prefix, or -1.
    int Find(const std::string& prefix, size_t start = 0) const {
        for (size_t i = start; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
};

struct LogEntry {
    std::string keywords;
    std::string body;
    std::string source;
    std::uint16_t category = 0;
};

// Every item of the log file, oldest first.
inline std::vector<LogEntry> ReadLogEntries(const std::string& path) {
    std::vector<LogEntry> out;
    pw::FileStream file(path, pw::FileOpenMode::Read);
    TWireStreamReader reader;
    if (reader.Open(&file) != 0) return out;
    for (std::int32_t i = 0; i < reader.ItemCount(); ++i) {
        if (reader.Select(i) != 0) continue;
        out.push_back({reader.KeyWords(), reader.Body(), reader.Source(), reader.Category()});
    }
    return out;
}

// Runs the event loop until done() holds or the time is up; true when done.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Each test runs with the program's files in a fresh folder.
class HomeFixture {
public:
    pwtest::TempDir home;
    pwtest::ScopedEnv env{"PLUMWIRE_HOME", home.path().c_str()};

    // The executable's name, which names the settings and log files.
    std::string ProgramName() const {
        return pw::ChangeFileExt(pw::ExtractFileName(pw::ExecutablePath()), "");
    }
    std::string ConfigPath() const { return home.file(ProgramName() + ".config"); }
    std::string LogPath() const { return home.file(ProgramName() + ".logfile"); }
    std::string TextCache() const { return home.path() + "/DataCache/"; }
    std::string AudioCache() const { return home.path() + "/DataCache/Audio/"; }
    void WriteConfig(const std::string& body) { home.write(ProgramName() + ".config", "[Plumwire]\r\n" + body); }
};

// Runs one cycle (with the posting run it asks for) and waits until the window
// is idle again; view.all then holds that cycle's lines. False on time-out.
inline bool RunCycle(TCaptureEngine& window, RecordingView& view, int timeoutMs = 60000) {
    view.all.clear();
    window.RunCycle();
    return WaitUntil([&] { return !window.PostingRunning() && !window.CycleRunning(); }, timeoutMs);
}

// Checks that lines starting with each prefix appear in view.all in this order
// (others may come between); names the first one missing.
inline ::testing::AssertionResult LinesInOrder(const RecordingView& view, const std::vector<std::string>& prefixes) {
    size_t at = 0;
    for (const std::string& p : prefixes) {
        const int found = view.Find(p, at);
        if (found < 0) return ::testing::AssertionFailure() << "missing, or out of order: \"" << p << "\"";
        at = static_cast<size_t>(found) + 1;
    }
    return ::testing::AssertionSuccess();
}

// A file of the sample feed's folder (demo/ of the source tree).
inline std::string DemoPath(const std::string& relative) {
    return pwtest::TestDataPath("../../demo/" + relative);
}

// One entry of a cache list file.
struct CacheEntry {
    std::string name;
    double size = 0;
    int attempts = 0;
    double posted = 0;
    std::int32_t postedId = 0;  // audio list only
};

// The entries of a text or audio cache list file, in file order.
inline std::vector<CacheEntry> ReadCacheList(const std::string& path) {
    std::vector<CacheEntry> out;
    TCsvDataSet ds;
    ds.SetFileName(path);
    ds.Open();
    const bool audio = ds.FindField("PostedId") != nullptr;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        out.push_back({ds.FieldByName("File Name").AsString(), ds.FieldByName("File Size").AsFloat(),
                       ds.FieldByName("Post Attempts").AsInteger(), ds.FieldByName("Posted Date").AsFloat(),
                       audio ? ds.FieldByName("PostedId").AsInteger() : 0});
    }
    return out;
}

// The entry named name (letter case ignored), or an entry with an empty name.
inline CacheEntry FindCacheEntry(const std::vector<CacheEntry>& list, const std::string& name) {
    for (const CacheEntry& e : list)
        if (pw::AnsiSameText(e.name, name)) return e;
    return {};
}

// A new, empty audio list whose clips live beside it.
inline void MakeAudioList(const std::string& path, std::int32_t capacity = 50, const std::string& folder = "") {
    audiolist::NewListOptions options;
    options.capacity = capacity;
    options.maxTotalSize = 500e6;
    options.maxClipSize = 50e6;
    options.audioFolder = folder;
    audiolist::CreateEmptyAudioList(path, options);
}

// Adds a finished clip entry (without audio files) and returns its id.
inline std::int32_t AddClipEntry(const std::string& listPath, const std::string& name, std::int32_t lengthMs) {
    TAudioClipTransferObject clip;
    clip.Name = name;
    clip.FormatCode = audiolist::kFormatWave;
    clip.SampleRate = 22050;
    clip.Channels = 1;
    clip.Flags = audiolist::kFlagRecording;
    clip.Size = 1000;
    {
        TAudioListChange list(listPath);
        if (list.Updater().Add(clip, false, true) != 0) return 0;
    }
    TAudioListChange list(listPath);
    if (list.Updater().FinishRecording(clip.Id, lengthMs, 1000) != 0) return 0;
    return clip.Id;
}

struct ClipInfo {
    std::int32_t id = 0;
    std::string name;
    std::int32_t lengthMs = 0;
    std::int32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::string fileName;  // the clip's audio file
};

// The clips of an audio list, oldest first.
inline std::vector<ClipInfo> ReadClips(const std::string& listPath) {
    std::vector<ClipInfo> out;
    pw::FileStream file(listPath, pw::FileOpenMode::Read);
    TAudioListStreamReader reader;
    if (reader.Open(&file, 100) != 0) return out;
    for (std::int32_t i = 0; i < reader.Count(); ++i) {
        if (reader.Select(i) != 0) continue;
        TAudioClipTransferObject clip;
        reader.Fetch(clip);
        out.push_back({clip.Id, clip.Name, clip.LengthMs, clip.SampleRate, clip.Channels, reader.FileName(listPath)});
    }
    return out;
}

}  // namespace apptest
