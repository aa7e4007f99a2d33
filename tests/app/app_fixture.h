#pragma once
// Shared pieces of the capture window's tests: a view that records what the
// window shows, a fresh program home per test, the settings file, the
// cycle-log entries read back from the log file, and waiting on the event
// loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/capture_window.h"
#include "platform/bytestream.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "wirequeue/wire_queue_reader.h"

namespace apptest {

class RecordingView : public TCaptureView {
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

}  // namespace apptest
