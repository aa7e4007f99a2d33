// The posting run: the pending stories are posted one at a time, each by its
// own post thread, driven by queued calls on the main thread so the host
// stays usable between stories.
#include <QMetaObject>

#include "app/capture_engine.h"
#include "platform/files.h"
#include "platform/text_lines.h"

void TCaptureEngine::RequestPostingRun() {
    QMetaObject::invokeMethod(this, [this] { RunPostingStep([this] { PostNextStory(); }); }, Qt::QueuedConnection);
}

void TCaptureEngine::RunPostingStep(const std::function<void()>& step) {
    RunGuarded([&] {
        try {
            step();
        } catch (...) {
            // An error that escaped a step must not leave the run waiting for
            // a request or a completion that will never come.
            if (postClient_ == nullptr && PostingRunning()) {
                try {
                    EndPostingRun();
                } catch (...) {
                    pendingText_.clear();
                    SetStopEnabled(false);
                    SetCycleEnabled(MayReplicate());
                }
            }
            throw;
        }
    });
}

bool TCaptureEngine::ReadNextStory(std::vector<std::string>& lines, std::string& path) {
    path.clear();
    while (!pendingText_.empty()) {
        const std::string name = pendingText_.front();
        path = TextCacheFolder + name;
        try {
            lines.clear();
            if (UseXmlFiles)
                TransformXmlStory(path, lines);
            else
                lines = pw::SplitTextLines(pw::ReadFileBytes(path));
            return true;
        } catch (const EStylesheetError& e) {
            // Not the story's fault: it stays unmarked and is tried again in a later run.
            Log("Unable to transform document \"" + name + "\" with the XSL document, document was not posted! " +
                e.what());
            ++failures_.Stories;
            pendingText_.erase(pendingText_.begin());
        } catch (const std::exception&) {
            Log("Unable to access document \"" + name + "\", document could not be posted!");
            MarkTextUnreadable(name);
            pendingText_.erase(pendingText_.begin());
            SaveTextList();
        }
    }
    return false;
}

void TCaptureEngine::PostNextStory() {
    // A request that arrives after the run ended (Stop with no thread in flight) does nothing.
    if (!PostingRunning() || cycleRunning_) return;
    Log("");
    if (postClient_ != nullptr) return;

    std::vector<std::string> lines;
    std::string path;
    while (!stopRequested_ && !destroyed_ && ReadNextStory(lines, path)) {
        const std::string name = pendingText_.front();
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
                // A plain-text story was read, but holds too little for the parser.
                Log(UseXmlFiles ? "Unable to access document \"" + name + "\", document could not be posted!"
                                : "Document \"" + name + "\" is too short to be a story, document could not be posted!");
                MarkTextUnreadable(name);
                pendingText_.erase(pendingText_.begin());
                SaveTextList();
                continue;
            }
            Log("Posting item \"" + WireItem.KeyWords + "\" to wire store...");
            auto* client = new TWirePostClient(true, WireItem, ServerSettings);
            client->SetDispatcher([this](std::function<void()> call) {
                // Dropped, with the client freed, when the engine is gone.
                QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
            });
            client->SetOnTerminate([this](TWireClientThread&) { RunPostingStep([this] { RecordPostOutcome(); }); });
            postClient_ = client;
            client->Start();
            return;
        } catch (const std::exception& e) {
            // The story counts one attempt and leaves this run; the run goes on.
            Log("Unable to post item \"" + name + "\" to wire store! " + e.what());
            CountTextAttempt(name);
            ++failures_.Stories;
            pendingText_.erase(pendingText_.begin());
            SaveTextList();
        }
    }
    EndPostingRun();
}

void TCaptureEngine::RecordPostOutcome() {
    if (postClient_ == nullptr) return;
    const std::int32_t code = postClient_->ResultCode();
    postClient_ = nullptr;  // it frees itself after this call

    std::string name;
    size_t remaining = 0;
    if (!pendingText_.empty()) {
        name = pendingText_.front();
        pendingText_.erase(pendingText_.begin());
        remaining = pendingText_.size();
    }
    if (code != 0) {
        Log("Unable to posted item \"" + name + "\" to wire store! Error code: " + std::to_string(code));
        if (!stopRequested_) CountTextAttempt(name);
        ++failures_.Stories;
    } else {
        MarkTextPosted(name);
        Log("Posted item \"" + name + "\" to wire store, " + std::to_string(remaining) + " remaining.");
    }
    // Saved after each outcome, so a crash never posts a story twice.
    SaveTextList();

    if (remaining > 0 && !stopRequested_) {
        RequestPostingRun();
        return;
    }
    EndPostingRun();
}

void TCaptureEngine::EndPostingRun() {
    pendingText_.clear();
    SetStopEnabled(false);
    SetCycleEnabled(MayReplicate());
    Log(stopRequested_ ? "Posting to wire items aborted." : "Posting to wire completed.");
    SaveTextList();
    if (!stopRequested_ && autoCycle_ && cycleEnabled_) {
        Log("");
        Log("Next replication in " + std::to_string(cycleTimer_.Interval() / 60000) + " minutes.");
        cycleTimer_.SetEnabled(true);
    }
    WriteCycleLogEntry();
    Q_EMIT BecameIdle();
}

void TCaptureEngine::StopPostingRunForExit() {
    if (!PostingRunning()) return;
    stopRequested_ = true;
    if (postClient_ != nullptr) {
        // The story in flight finishes or times out (no further attempt); its
        // outcome is recorded here, since the queued completion is dropped
        // with the engine.
        postClient_->StopRetrying();
        postClient_->SetOnTerminate(nullptr);
        postClient_->WaitFor();
        RecordPostOutcome();
    } else {
        EndPostingRun();
    }
}

bool TCaptureEngine::StopForExit() {
    stopRequested_ = true;
    cycleTimer_.SetEnabled(false);
    if (postClient_ == nullptr) return true;
    postClient_->StopRetrying();
    return false;
}

void TCaptureEngine::CancelStoryInFlight() {
    // The thread's completion still arrives and RecordPostOutcome records it:
    // one place decides what a post that was cut short means for the story.
    if (postClient_ == nullptr) return;
    Log("Posting item \"" + StoryInFlight() + "\" cancelled at exit.");
    postClient_->Terminate();
}
