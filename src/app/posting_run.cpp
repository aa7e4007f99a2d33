// The posting run: the pending stories are posted one at a time, each by its
// own post thread, driven by queued calls on the main thread so the host
// stays usable between stories.
#include <QMetaObject>
#include <cstdlib>

#include "app/capture_engine.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text_lines.h"

namespace {

// For the tests of a story that brings the program down while it is read and
// prepared: PLUMWIRE_TEST_CRASH_STORY names the story. Its attempt is already
// durable when the program aborts.
void CrashHookForTests(const std::string& name) {
    static const char* crashStory = std::getenv("PLUMWIRE_TEST_CRASH_STORY");
    if (crashStory != nullptr && name == crashStory) std::abort();
}

}  // namespace

void TCaptureEngine::RequestPostingRun() {
    QMetaObject::invokeMethod(this, [this] { RunPostingStep([this] { PostNextStory(); }); }, Qt::QueuedConnection);
}

void TCaptureEngine::RunPostingStep(const std::function<void()>& step) {
    RunGuarded([&] {
        try {
            step();
        } catch (...) {
            // An error that escaped a step must not leave the run waiting for
            // a request or a completion that will never come. With no post
            // thread in flight the run is over, even when the error came
            // while the last outcome was recorded (nothing pending any more).
            if (postClient_ == nullptr && !cycleRunning_) {
                try {
                    EndPostingRun();
                } catch (...) {
                    pendingText_.clear();
                    SetStopEnabled(false);
                    SetCycleEnabled(MayReplicate());
                    EmitIdle();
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
        // Counted, durably, before the story is read: a story that brings the
        // program down is tried at most three times across restarts.
        RecordStep(false, TJournalStep::Attempt, name);
        try {
            lines.clear();
            if (UseXmlFiles)
                TransformXmlStory(path, lines);
            else
                lines = pw::SplitTextLines(pw::ReadFileBytes(path, MaxStoryBytes));
            return true;
        } catch (const EStylesheetError& e) {
            // Not the story's fault: its attempt is taken back and it is tried again in a later run.
            Log("Unable to transform document \"" + name + "\" with the XSL document, document was not posted! " +
                e.what());
            RecordStep(false, TJournalStep::NotCounted, name);
            ++failures_.Stories;
            pendingText_.erase(pendingText_.begin());
        } catch (const std::exception& e) {
            Log("Unable to access document \"" + name + "\", document could not be posted!");
            // Why: a story too large, one that declares entities, malformed XML.
            Log("The story \"" + name + "\" is unreadable: " + e.what());
            RecordStep(false, TJournalStep::Unreadable, name);
            ++failures_.Stories;  // a story that will never be posted
            ++lastCycle_.StoriesUnreadable;
            pendingText_.erase(pendingText_.begin());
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
        CrashHookForTests(name);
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
                RecordStep(false, TJournalStep::Unreadable, name);
                ++failures_.Stories;
                ++lastCycle_.StoriesUnreadable;
                pendingText_.erase(pendingText_.begin());
                continue;
            }
            RecordStep(false, TJournalStep::Prepared, name);
            Log("Posting item \"" + WireItem.KeyWords + "\" to wire store...");
            auto* client = new TWirePostClient(true, WireItem, ServerSettings);
            client->SetDispatcher([this](std::function<void()> call) {
                // Dropped, with the client freed, when the engine is gone.
                QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
            });
            client->SetOnTerminate([this](TWireClientThread&) { RunPostingStep([this] { RecordPostOutcome(); }); });
            // Made durable on the post thread just before "Post:Now": a stop of
            // the program after it leaves the story unconfirmed, never posted twice.
            TJournalRecord committing;
            committing.Step = TJournalStep::Committing;
            committing.Name = name;
            if (FindEntry(textCacheDataList_, name)) {
                committing.Size = static_cast<std::int64_t>(textCacheDataList_.FieldByName("File Size").AsFloat());
                committing.Attempts = textCacheDataList_.FieldByName("Post Attempts").AsInteger();
            }
            committing.When = pw::Now();
            client->SetBeforePostNow([journal = journal_.get(), committing] {
                if (journal == nullptr) return true;
                try {
                    journal->Append(committing);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            });
            postClient_ = client;
            client->Start();
            return;
        } catch (const std::exception& e) {
            // The story counts one attempt and leaves this run; the run goes on.
            Log("Unable to post item \"" + name + "\" to wire store! " + e.what());
            RecordStep(false, TJournalStep::Failed, name);
            ++failures_.Stories;
            ++lastCycle_.StoriesFailed;
            pendingText_.erase(pendingText_.begin());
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
    // Each outcome is durable (in the cache journal) before the next story starts.
    if (code == kWirePostUnconfirmed) {
        RecordStep(false, TJournalStep::Unconfirmed, name);
        Log(UnconfirmedItemText(name));
        ++failures_.Unconfirmed;
        ++lastCycle_.StoriesUnconfirmed;
        ++runUnconfirmed_;
    } else if (code != 0) {
        Log("Unable to posted item \"" + name + "\" to wire store! Error code: " + std::to_string(code));
        // A story that failed during a stop does not count as an attempt.
        RecordStep(false, stopRequested_ ? TJournalStep::NotCounted : TJournalStep::Failed, name);
        ++failures_.Stories;
        ++lastCycle_.StoriesFailed;
    } else {
        RecordStep(false, TJournalStep::Done, name);
        // WireItem still holds the item just posted.
        lastCycle_.Posted.push_back({name, WireItem.KeyWords, WireItem.Priority});
        Log("Posted item \"" + name + "\" to wire store, " + std::to_string(remaining) + " remaining.");
    }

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
    if (runUnconfirmed_ > 0)
        Log(std::to_string(runUnconfirmed_) + (runUnconfirmed_ == 1 ? " item is" : " items are") +
            " unconfirmed: the wire store may or may not hold " + (runUnconfirmed_ == 1 ? "it" : "them") + ".");
    runUnconfirmed_ = 0;
    Log(stopRequested_ ? "Posting to wire items aborted." : "Posting to wire completed.");
    FoldJournal();
    if (!stopRequested_ && autoCycle_ && cycleEnabled_) {
        Log("");
        Log("Next replication in " + std::to_string(cycleTimer_.Interval() / 60000) + " minutes.");
        cycleTimer_.SetEnabled(true);
    }
    WriteCycleLogEntry();
    EmitIdle();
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
