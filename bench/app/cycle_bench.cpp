// One full cycle of the capture engine, headless: a local feed folder of 1,000
// agency stories (2 KB each, one in ten referring to audio) and 100 short MP2
// clips, mirrored into a fresh cache, the clips filed into a fresh audio list,
// every story posted to the local wirestore server (storing each item).
//
// Reported per cycle (seconds), for a storing and a non-storing server: Replication (both phases), Sync (the two
// lists), Filing (100 clips), Posting (1,000 stories), and the posting rate in
// stories per second, to set beside the post client's own rate
// (bench/wire: PostClient at 2 KB). TextListSave times one write of the text
// file list at 1,000 entries, which the posting run does after every story.
//
// Needs sox and twolame (the clip is made at start-up). Run from
// <build>/bench/app, or with PLUMWIRE_TOOLS_DIR set.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "audio/audio_list_file.h"
#include "audio/audio_list_updater.h"
#include "audio/save_to_audio_list.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "support/wirestore_server.h"
#include "wire/post_client.h"

namespace {

constexpr int kStories = 1000;
constexpr int kStoryBytes = 2000;
constexpr int kAudioEvery = 10;

// A view that notes when each line was written.
class TimedView : public TCaptureHost {
public:
    void ControlsChanged() override {}
    void WriteLogLine(const std::string& text) override { lines.push_back({text, clock.nsecsElapsed()}); }
    void ResetScreen() override {}

    struct Line {
        std::string text;
        qint64 ns;
    };
    QElapsedTimer clock;
    std::vector<Line> lines;

    // When the first line starting with prefix was written (ns), or -1.
    qint64 At(const std::string& prefix) const {
        for (const Line& l : lines)
            if (l.text.rfind(prefix, 0) == 0) return l.ns;
        return -1;
    }
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const Line& l : lines)
            if (l.text.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

// An agency story of about kStoryBytes: routing line, title line ending at
// character 118, the category line, then the body.
std::string Story(int number, bool withAudio) {
    char code[16];
    std::snprintf(code, sizeof code, "C%04d", number);
    const std::string title = "NEWS Topic" + std::to_string(number) + " story of the day";
    std::string routing = "ZCZC " + std::to_string(number);
    routing.resize(116 - title.size(), ' ');
    std::string text = routing + "\r\n" + title + "\r\nVADNWS3 STORY " + std::to_string(number) + "\r\n\r\n";
    const std::string line = "The council voted on Tuesday to close the old bridge: \"for now\" & <soon>.\r\n";
    if (withAudio) text += "[Take AUDIO]\r\nThe mayor on the vote.\r\nNUMBER: " + std::string(code) + "\r\n\r\n";
    while (text.size() + line.size() + 6 < static_cast<size_t>(kStoryBytes)) text += line;
    text += "NNNN\r\n";
    return text;
}

// The feed folder, made once: the stories and the clips (one short MP2 copied).
const std::string& Feed() {
    static const std::string path = [] {
        static auto* dir = new pwtest::TempDir;
        const std::string wav = dir->file("tone.wav");
        const std::string mp2 = dir->file("tone.mp2");
        const std::string command = "sox -D -n -r 32000 -c 1 -b 16 -e signed-integer '" + wav +
                                    "' synth 2 sine 440 gain -6 2>/dev/null && twolame --quiet -m m -b 64 '" + wav +
                                    "' '" + mp2 + "'";
        if (std::system(command.c_str()) != 0 || !pw::FileExists(mp2))
            throw std::runtime_error("could not make the MP2 with sox and twolame");
        const std::string clip = pw::ReadFileBytes(mp2);
        const std::string feed = dir->file("feed");
        pw::ForceDirectories(feed);
        for (int i = 1; i <= kStories; ++i) {
            const bool audio = i % kAudioEvery == 0;
            char name[32];
            std::snprintf(name, sizeof name, "story%04d.txt", i);
            dir->write(std::string("feed/") + name, Story(i, audio));
            if (audio) {
                std::snprintf(name, sizeof name, "C%04d Topic%d.mp2", i, i);
                dir->write(std::string("feed/") + name, clip);
            }
        }
        return feed + "/";
    }();
    return path;
}

// An empty audio list with room for every clip of the feed.
void CreateAudioList(const std::string& path) {
    audiolist::NewListOptions options;
    options.capacity = 200;
    options.maxTotalSize = 4e9;
    options.maxClipSize = 1e8;
    audiolist::CreateEmptyAudioList(path, options);
}

struct CycleResult {
    double total = 0, replication = 0, sync = 0, filing = 0, posting = 0;
    int posted = 0, filed = 0, linked = 0;
    double listSave = 0;
    double markEntry = 0;  // one bookkeeping change of the text file list at 1,000 entries
    double inFlight = 0;  // mean time from "Posting item" to its "Posted item" (the post thread)
    double between = 0;   // mean time from "Posted item" to the next "Posting item"
};

CycleResult RunOneCycle(bool measureListSave, bool storeItems) {
    pwtest::TempDir home;
    pwtest::ScopedEnv env("PLUMWIRE_HOME", home.path().c_str());
    pwtest::ScopedEnv allUsers("ALLUSERSPROFILE", home.path().c_str());
    pwtest::WireStoreServer wirestore(storeItems ? std::vector<std::string>{} : std::vector<std::string>{"--no-store"});
    const std::string list = home.file("Audio.nal");
    CreateAudioList(list);
    const std::string program = pw::ChangeFileExt(pw::ExtractFileName(pw::ExecutablePath()), "");
    home.write(program + ".config", "[Plumwire]\r\nUseFtp=0\r\nBaseUrl=" + Feed() + "\r\nWireStorePort=" +
                                        wirestore.portText() + "\r\nAudioListName=" + list +
                                        "\r\nAudioDownloadUrl=http://audio/\r\nAudioSiteName=NY\r\n");

    TimedView view;
    TCaptureEngine window(&view);
    window.StartUp();
    if (!window.CanRunCycle()) throw std::runtime_error("the window cannot replicate");

    // The event loop sleeps between events, as the program's does: a polling
    // loop here would take the CPU from the post thread and the server.
    QEventLoop loop;
    QObject::connect(&window, &TCaptureEngine::BecameIdle, &loop, &QEventLoop::quit);
    view.lines.clear();
    view.clock.start();
    window.RunCycle();
    if (window.PostingRunning() || window.CycleRunning()) loop.exec();
    const qint64 end = view.clock.nsecsElapsed();

    const qint64 sync = view.At("Synchronizing text file list");
    const qint64 filing = view.At("Posting 100 items to Quoria audio list...");
    const qint64 posting = view.At("Posting 1000 text items to Quoria...");
    if (sync < 0 || filing < 0 || posting < 0) throw std::runtime_error("the cycle did not run as expected");
    CycleResult r;
    r.total = end / 1e9;
    r.replication = sync / 1e9;
    r.sync = (filing - sync) / 1e9;
    r.filing = (posting - filing) / 1e9;
    r.posting = (end - posting) / 1e9;
    r.posted = view.Count("Posted item \"");
    r.filed = kStories / kAudioEvery - view.Count("Failed to post audio");
    r.linked = view.Count("Found Audio Link \"");
    if (r.posted != kStories) throw std::runtime_error("not every story was posted");
    qint64 posting0 = -1, posted0 = -1, inFlight = 0, between = 0;
    for (const TimedView::Line& l : view.lines) {
        if (l.text.rfind("Posting item \"", 0) == 0) {
            if (posted0 >= 0) between += l.ns - posted0;
            posting0 = l.ns;
        } else if (l.text.rfind("Posted item \"", 0) == 0 && posting0 >= 0) {
            inFlight += l.ns - posting0;
            posted0 = l.ns;
        }
    }
    r.inFlight = inFlight / 1e9 / kStories;
    r.between = between / 1e9 / (kStories - 1);

    if (measureListSave) {
        constexpr int kSaves = 50;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kSaves; ++i) window.SaveTextList();
        r.listSave = t.nsecsElapsed() / 1e9 / kSaves;
        t.restart();
        for (int i = 0; i < kSaves; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "story%04d.txt", 1 + i * (kStories / kSaves));
            window.CountTextAttempt(name);
        }
        r.markEntry = t.nsecsElapsed() / 1e9 / kSaves;
    }
    return r;
}

void FullCycle(benchmark::State& state) {
    Feed();
    CycleResult sum;
    int cycles = 0;
    for (auto _ : state) {
        const CycleResult r = RunOneCycle(cycles == 0, state.range(0) == 1);
        state.SetIterationTime(r.total);
        sum.total += r.total;
        sum.replication += r.replication;
        sum.sync += r.sync;
        sum.filing += r.filing;
        sum.posting += r.posting;
        sum.inFlight += r.inFlight;
        sum.between += r.between;
        if (cycles == 0) {
            sum.listSave = r.listSave;
            sum.markEntry = r.markEntry;
            sum.linked = r.linked;
            sum.filed = r.filed;
        }
        ++cycles;
    }
    state.counters["Replication_s"] = sum.replication / cycles;
    state.counters["Sync_s"] = sum.sync / cycles;
    state.counters["Filing_s"] = sum.filing / cycles;
    state.counters["Posting_s"] = sum.posting / cycles;
    state.counters["StoriesPerSec"] = kStories / (sum.posting / cycles);
    state.counters["ClipsFiled"] = sum.filed;
    state.counters["AudioLinks"] = sum.linked;
    state.counters["TextListSave_ms"] = sum.listSave * 1e3;
    state.counters["MarkEntry_ms"] = sum.markEntry * 1e3;
    state.counters["PostThread_ms"] = sum.inFlight / cycles * 1e3;
    state.counters["BetweenStories_ms"] = sum.between / cycles * 1e3;
}
// Argument 1: the wire store writes every item (as the station's does); 0: it
// takes them without writing, as bench/wire's PostClient measures the protocol.
BENCHMARK(FullCycle)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// Preparing one story (parser, code maps, clean-up, audio link step) with
// audio on and a list of 100 clips: argument 0 a story without audio, 1 a
// story whose clip is looked up and linked.
void PrepareStory(benchmark::State& state) {
    pwtest::TempDir home;
    const std::string list = home.file("Audio.nal");
    CreateAudioList(list);
    for (int i = 1; i <= 100; ++i) {
        TAudioClipTransferObject clip;
        char name[32];
        std::snprintf(name, sizeof name, "C%04d Topic%d", i * kAudioEvery, i * kAudioEvery);
        clip.Name = name;
        clip.FormatCode = audiolist::kFormatWave;
        clip.Flags = audiolist::kFlagRecording;
        clip.Size = 1000;
        TAudioListChange change(list);
        change.Updater().Add(clip, false, true);
        change.Updater().FinishRecording(clip.Id, 2000, 1000);
    }
    TimedView view;
    TCaptureEngine window(&view);
    window.AudioListName = list;
    window.DownloadAudio = true;
    const bool audio = state.range(0) == 1;
    const std::string text = Story(audio ? 500 : 501, audio);
    for (auto _ : state) {
        window.WireItem = TWireItemObject();
        if (!window.PrepareTextStory(text, home.file("story.txt"))) throw std::runtime_error("unreadable");
        view.lines.clear();
    }
    if (audio && window.WireItem.Text.find("<OBJECT") == std::string::npos) throw std::runtime_error("not linked");
}
BENCHMARK(PrepareStory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The post client alone, 2 KB stories to a non-storing server, finished two
// ways: joined on the calling thread (as bench/wire measures it), or with its
// completion queued to the main thread's event loop (as the posting run does).
void PostCompletion(benchmark::State& state) {
    static auto* server = new pwtest::WireStoreServer({"--no-store"});
    TWireServerSettings settings;
    settings.Port = server->portText();
    TWireItemObject item;
    item.Category = "N";
    item.Priority = "2";
    item.KeyWords = "NEWS Topic story";
    item.Service = "VAD";
    item.Text = Story(1, false);
    const bool queued = state.range(0) == 1;
    QObject receiver;
    for (auto _ : state) {
        if (queued) {
            QEventLoop loop;
            auto* client = new TWirePostClient(true, item, settings);
            client->SetDispatcher([&receiver](std::function<void()> call) {
                QMetaObject::invokeMethod(&receiver, std::move(call), Qt::QueuedConnection);
            });
            client->SetOnTerminate([&loop](TWireClientThread&) { loop.quit(); });
            client->Start();
            loop.exec();
        } else {
            TWirePostClient client(false, item, settings);
            client.Start();
            client.WaitFor();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PostCompletion)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
