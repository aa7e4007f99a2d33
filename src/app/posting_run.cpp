// The posting run: the pending stories are posted one at a time, each by its
// own post thread, driven by queued calls on the main thread so the window
// stays usable between stories.
#include <QMetaObject>

#include "app/capture_window.h"
#include "platform/files.h"
#include "platform/text_lines.h"

void TCaptureWindow::RequestPosting() {
    QMetaObject::invokeMethod(this, [this] { RunPostingStep([this] { PostNextStory(); }); }, Qt::QueuedConnection);
}

void TCaptureWindow::RunPostingStep(const std::function<void()>& step) {
    RunGuarded([&] {
        try {
            step();
        } catch (...) {
            // An error that escaped a step must not leave the run waiting for
            // a request or a completion that will never come.
            if (PostClient == nullptr && PostingRunning()) {
                try {
                    EndPostingRun();
                } catch (...) {
                    PendingText.clear();
                    SetStopEnabled(false);
                    SetReplicateEnabled(MayReplicate());
                }
            }
            throw;
        }
    });
}

bool TCaptureWindow::ReadNextStory(std::vector<std::string>& lines, std::string& path) {
    path.clear();
    while (!PendingText.empty()) {
        const std::string name = PendingText.front();
        path = TextCacheFolder + name;
        try {
            lines.clear();
            if (UseXmlFiles)
                TransformXmlStory(path, lines);
            else
                lines = pw::SplitTextLines(pw::ReadFileBytes(path));
            return true;
        } catch (const std::exception&) {
            Log("Unable to access document \"" + name + "\", document could not be posted!");
            MarkTextUnreadable(name);
            PendingText.erase(PendingText.begin());
            SaveTextList();
        }
    }
    return false;
}

void TCaptureWindow::PostNextStory() {
    // A request that arrives after the run ended (Stop with no thread in flight) does nothing.
    if (!PostingRunning() || cycleRunning_) return;
    Log("");
    if (PostClient != nullptr) return;

    std::vector<std::string> lines;
    std::string path;
    while (!StopRequested && !destroyed_ && ReadNextStory(lines, path)) {
        const std::string name = PendingText.front();
        try {
            // No field of one story is ever posted with another.
            WireItem = TWireItemObject();
            bool readable = false;
            if (UseXmlFiles) {
                readable = PrepareXmlStory(lines, path);
            } else {
                std::string text;
                for (const std::string& line : lines) {
                    text += line;
                    text += "\r\n";
                }
                readable = PrepareTextStory(text, path);
            }
            if (!readable) {
                Log("Unable to access document \"" + name + "\", document could not be posted!");
                MarkTextUnreadable(name);
                PendingText.erase(PendingText.begin());
                SaveTextList();
                continue;
            }
            Log("Posting item \"" + WireItem.KeyWords + "\" to wire store...");
            auto* client = new TWirePostClient(true, WireItem, ServerSettings);
            client->SetDispatcher([this](std::function<void()> call) {
                // Dropped, with the client freed, when the window is gone.
                QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
            });
            client->SetOnTerminate([this](TWireClientThread&) { RunPostingStep([this] { PostClientDone(); }); });
            PostClient = client;
            client->Start();
            return;
        } catch (const std::exception& e) {
            // The story counts one attempt and leaves this run; the run goes on.
            Log("Unable to post item \"" + name + "\" to wire store! " + e.what());
            CountTextAttempt(name);
            ++failures_.Stories;
            PendingText.erase(PendingText.begin());
            SaveTextList();
        }
    }
    EndPostingRun();
}

void TCaptureWindow::PostClientDone() {
    if (PostClient == nullptr) return;
    const std::int32_t code = PostClient->ResultCode();
    PostClient = nullptr;  // it frees itself after this call

    std::string name;
    size_t remaining = 0;
    if (!PendingText.empty()) {
        name = PendingText.front();
        PendingText.erase(PendingText.begin());
        remaining = PendingText.size();
    }
    if (code != 0) {
        Log("Unable to posted item \"" + name + "\" to wire store! Error code: " + std::to_string(code));
        if (!StopRequested) CountTextAttempt(name);
        ++failures_.Stories;
    } else {
        MarkTextPosted(name);
        Log("Posted item \"" + name + "\" to wire store, " + std::to_string(remaining) + " remaining.");
    }
    // Saved after each outcome, so a crash never posts a story twice.
    SaveTextList();

    if (remaining > 0 && !StopRequested) {
        RequestPosting();
        return;
    }
    EndPostingRun();
}

void TCaptureWindow::EndPostingRun() {
    PendingText.clear();
    SetStopEnabled(false);
    SetReplicateEnabled(MayReplicate());
    Log(StopRequested ? "Posting to wire items aborted." : "Posting to wire completed.");
    SaveTextList();
    if (!StopRequested && autoChecked_ && replicateEnabled_) {
        Log("");
        Log("Next replication in " + std::to_string(timer1_.Interval() / 60000) + " minutes.");
        timer1_.SetEnabled(true);
    }
    WriteCycleLogEntry();
    Q_EMIT BecameIdle();
}

void TCaptureWindow::StopPostingRunForExit() {
    if (!PostingRunning()) return;
    StopRequested = true;
    if (PostClient != nullptr) {
        // The story in flight finishes or times out (no further attempt); its
        // outcome is recorded here, since the queued completion is dropped
        // with the window.
        PostClient->StopRetrying();
        PostClient->SetOnTerminate(nullptr);
        PostClient->WaitFor();
        PostClientDone();
    } else {
        EndPostingRun();
    }
}
