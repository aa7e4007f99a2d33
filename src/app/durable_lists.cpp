// Durable bookkeeping of the cache lists: each step of an entry goes to the
// cache journal (synced) before the program goes on, the journal is replayed
// at start-up and folded into the list files at the end of a run and at exit;
// the memory of posted files; and requests to post stories again.
#include <map>

#include "app/capture_engine.h"
#include "app/post_again_requests.h"
#include "audio/audio_list_file.h"
#include "audio/audio_list_stream.h"
#include "platform/bytestream.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/formatsettings.h"

// Text for a story whose post may have reached the store; SettleInterruptedAttempt logs it after
// recording the story as unconfirmed.
std::string TCaptureEngine::UnconfirmedItemText(const std::string& name) {
    return "Item \"" + name +
           "\" is unconfirmed: it was sent to the wire store but no reply to \"Post:Now\" came, so the store "
           "may or may not hold it. It will not be posted again automatically; use Post again to post it "
           "once more.";
}

namespace {

// "YYYYMMDD-HHMMSS" for names of files set aside.
std::string Stamp() { return pw::FormatDateTime("yyyymmdd-hhnnss", pw::Now()); }

}  // namespace

// Positions the list on the entry named name, compared without case, and returns true; after a
// false result the list's position is not restored. The map of upper-cased names to record numbers
// is tried first and is rebuilt only when it misses or points at a record that no longer holds
// that name.
bool TCaptureEngine::FindEntry(TCsvDataSet& list, const std::string& name) {
    if (!list.Active()) return false;
    auto& index = &list == &audioCacheDataList_ ? audioIndex_ : textIndex_;
    pw::TField& nameField = list.FieldByName("File Name");
    const std::string key = pw::AnsiUpperCase(name);
    // Checks a remembered record number: a number out of range, or a record that now holds another
    // name, counts as a miss.
    const auto at = [&](int recNo) {
        if (recNo < 1 || recNo > list.RecordCount()) return false;
        list.SetRecNo(recNo);
        return pw::AnsiCompareText(nameField.AsString(), name) == 0;
    };
    if (auto it = index.find(key); it != index.end() && at(it->second)) return true;
    // The list changed since the index was made (a synchronisation, a sort):
    // made again, which costs one walk per change of the list, not per step.
    index.clear();
    const int count = list.RecordCount();
    // Walks from the last record to the first, so lower record numbers overwrite higher ones:
    // records 1 and 3 both named "a.txt" leave index["A.TXT"] = 1.
    for (int recNo = count; recNo >= 1; --recNo) {
        list.SetRecNo(recNo);
        index[pw::AnsiUpperCase(nameField.AsString())] = recNo;  // the first entry of a name wins
    }
    if (auto it = index.find(key); it != index.end() && at(it->second)) return true;
    return false;
}

// Applies one step of an entry's post to the text or audio list: the new values are derived from
// the current ones, journalled, and then written to the entry. A name that is not in the list
// records nothing.
void TCaptureEngine::RecordStep(bool audio, TJournalStep step, const std::string& name, std::int32_t clipId) {
    TCsvDataSet& list = audio ? audioCacheDataList_ : textCacheDataList_;
    list.DisableControls();
    try {
        if (!FindEntry(list, name)) {
            list.EnableControls();
            return;
        }
        pw::TField& attempts = list.FieldByName("Post Attempts");
        pw::TField& posted = list.FieldByName("Posted Date");
        TJournalRecord record;
        record.Step = step;
        record.Audio = audio;
        record.Name = list.FieldByName("File Name").AsString();
        record.Size = static_cast<std::int64_t>(list.FieldByName("File Size").AsFloat());
        record.Attempts = attempts.AsInteger();
        record.PostedDate = posted.AsFloat();
        record.PostedId = audio ? list.FieldByName("PostedId").AsInteger() : 0;
        record.When = pw::Now();
        // Example: attempts 2 becomes 3 for Attempt and 1 for NotCounted, while NotCounted at 0
        // stays 0. Prepared, Committing and Failed keep the values and only mark the step in the
        // journal.
        switch (step) {
        case TJournalStep::Attempt: ++record.Attempts; break;
        case TJournalStep::NotCounted: record.Attempts = std::max(record.Attempts - 1, 0); break;
        case TJournalStep::Done:
            record.PostedDate = record.When;
            record.PostedId = clipId;
            break;
        case TJournalStep::Unconfirmed: record.Attempts = kUnconfirmedAttempts; break;
        case TJournalStep::Unreadable: record.Attempts = kUnreadableAttempts; break;
        case TJournalStep::PostAgain:
            record.Attempts = 0;
            record.PostedDate = 0;
            record.PostedId = 0;
            break;
        case TJournalStep::Prepared:
        case TJournalStep::Committing:
        case TJournalStep::Failed: break;
        }
        // The content hash is taken only for steps that may leave the file in the store, and only
        // records with a hash other than 0 reach the memory of posted files below.
        if (step == TJournalStep::Done || step == TJournalStep::Unconfirmed)
            record.Hash = FileContentHash((audio ? AudioCacheFolder : TextCacheFolder) + record.Name);

        // Durable first: the effect that follows this call may be a post. A
        // story prepared without harm only saves an attempt: no sync for it.
        if (journal_) journal_->Append(record, step != TJournalStep::Prepared);

        // Reached only after the journal took the record, so a failing append leaves the entry as
        // it was.
        list.Edit();
        attempts.SetAsInteger(record.Attempts);
        posted.SetAsFloat(record.PostedDate);
        if (audio) list.FieldByName("PostedId").SetAsInteger(record.PostedId);
        list.Post();
        if (record.Hash != 0)
            postedMemory_.Remember(audio, {record.Name, record.Size, record.Hash, record.When, record.Attempts,
                                           record.PostedDate, record.PostedId});
    } catch (...) {
        // An edit left open by a failing write is undone, and controls are enabled again on every
        // exit because DisableControls was called first.
        if (list.Active() && list.State() != pw::TDataSetState::dsBrowse) list.Cancel();
        list.EnableControls();
        throw;
    }
    list.EnableControls();
}

// Restores a cached file's post values from the memory of posted files when the name, the size, an
// age within PostedMemoryDays of now and the content hash all match. It writes into the list's
// current record and calls neither Edit nor Post.
bool TCaptureEngine::TakeRememberedOutcome(bool audio, TCsvDataSet& list, const std::string& name,
                                           std::int64_t size) {
    const TRememberedFile* file = postedMemory_.Find(audio, name);
    if (file == nullptr || file->Size != size || file->When < pw::Now() - PostedMemoryDays) return false;
    if (FileContentHash((audio ? AudioCacheFolder : TextCacheFolder) + name) != file->Hash) return false;
    list.FieldByName("Post Attempts").SetAsInteger(file->Attempts);
    list.FieldByName("Posted Date").SetAsFloat(file->PostedDate);
    if (audio) list.FieldByName("PostedId").SetAsInteger(file->PostedId);
    return true;
}

void TCaptureEngine::LoadPostedMemory() {
    // A memory that cannot be read is only logged, and the engine goes on without it.
    if (!postedMemory_.Load(PostedMemoryFileName))
        Log("Unable to read the memory of posted files \"" + PostedMemoryFileName + "\"!");
}

// Brings the lists back to the journal's state at start-up: intact records are replayed, a damaged
// journal is set aside, and then the last step of each entry is settled.
void TCaptureEngine::OpenJournal() {
    journal_ = std::make_unique<TCacheJournal>(JournalFileName);
    TCacheJournal::TContents contents;
    try {
        // A journal that cannot be read leaves contents as constructed, with no records to replay.
        contents = journal_->Read();
    } catch (const std::exception& e) {
        Log(std::string("Unable to read the cache journal! ") + e.what());
    }
    if (contents.CutOff && contents.DamagedLine == 0)
        Log("The cache journal ends in a record cut off when the program stopped; it is ignored.");

    // Replay: each record sets the entry's values, when the entry is still
    // the file the record was made for (same size).
    std::map<std::pair<bool, std::string>, TJournalRecord> last;  // per entry, its last step
    for (const TJournalRecord& r : contents.Records) {
        TCsvDataSet& list = r.Audio ? audioCacheDataList_ : textCacheDataList_;
        // The memory takes posted files even when their entry is gone from the list.
        if (r.Hash != 0 && (r.Step == TJournalStep::Done || r.Step == TJournalStep::Unconfirmed))
            postedMemory_.Remember(r.Audio, {r.Name, r.Size, r.Hash, r.When, r.Attempts, r.PostedDate, r.PostedId});
        // Later records overwrite earlier ones, so each entry keeps its latest step, also for
        // entries the check below skips.
        last[{r.Audio, pw::AnsiUpperCase(r.Name)}] = r;
        if (!FindEntry(list, r.Name) ||
            static_cast<std::int64_t>(list.FieldByName("File Size").AsFloat()) != r.Size)
            continue;
        list.Edit();
        list.FieldByName("Post Attempts").SetAsInteger(r.Attempts);
        list.FieldByName("Posted Date").SetAsFloat(r.PostedDate);
        if (r.Audio) list.FieldByName("PostedId").SetAsInteger(r.PostedId);
        list.Post();
    }
    // FindEntry moved the cursors, so they go back to the first record.
    if (textCacheDataList_.Active()) textCacheDataList_.First();
    if (audioCacheDataList_.Active()) audioCacheDataList_.First();

    if (contents.DamagedLine != 0) {
        const std::string aside = journal_->SetAside(Stamp());
        Log("The cache journal \"" + JournalFileName + "\" is damaged at line " +
            std::to_string(contents.DamagedLine) + (aside.empty() ? std::string(" and could not be set aside")
                                                                  : "; it was set aside as \"" + aside + "\"") +
            ". Its intact records were applied; stories it names that it leaves pending are recorded as "
            "unconfirmed and are not posted again automatically.");
        // Each damaged name is treated as mid-post in both lists, Committing for a story and
        // Attempt for a clip, replacing any intact step.
        for (const std::string& name : contents.DamagedNames) {
            TJournalRecord r;
            r.Name = name;
            r.Step = TJournalStep::Committing;  // what a damaged record might have said
            last[{false, pw::AnsiUpperCase(name)}] = r;
            r.Audio = true;
            r.Step = TJournalStep::Attempt;
            last[{true, pw::AnsiUpperCase(name)}] = r;
        }
        // Every story the journal names may have been posted by a record it lost.
        for (auto& [key, r] : last)
            if (!key.first && r.Step != TJournalStep::Done && r.Step != TJournalStep::Unconfirmed &&
                r.Step != TJournalStep::Unreadable)
                r.Step = TJournalStep::Committing;
    }
    for (const auto& [key, r] : last) SettleInterruptedAttempt(r);
}

// Decides what an entry's last journalled step means after a stop: a story that may have been sent
// becomes unconfirmed, a story stopped before Post:Now gets its attempt back, an interrupted clip
// waits for the audio list, and an interrupted story keeps the counted attempt.
void TCaptureEngine::SettleInterruptedAttempt(const TJournalRecord& last) {
    TCsvDataSet& list = last.Audio ? audioCacheDataList_ : textCacheDataList_;
    if (!FindEntry(list, last.Name)) return;
    // Pending means not posted and fewer than 3 attempts; at 3 the entry is not tried again.
    const bool pending = list.FieldByName("Posted Date").AsFloat() == 0 &&
                         list.FieldByName("Post Attempts").AsInteger() < 3;
    const std::string name = list.FieldByName("File Name").AsString();
    if (last.Step == TJournalStep::Committing && !last.Audio && pending) {
        // It may have reached the store: never posted again automatically.
        RecordStep(false, TJournalStep::Unconfirmed, name);
        ++failures_.Unconfirmed;
        Log(UnconfirmedItemText(name));
        return;
    }
    // Example: Prepared with 3 attempts passes the <= 3 check, and NotCounted lowers it to 2, so
    // the story is tried once more.
    if (last.Step == TJournalStep::Prepared && !last.Audio && list.FieldByName("Posted Date").AsFloat() == 0 &&
        list.FieldByName("Post Attempts").AsInteger() <= 3) {
        // Stopped after the story was read and prepared, before "Post:Now":
        // the story did no harm and the store cannot hold it.
        RecordStep(false, TJournalStep::NotCounted, name);
        Log("The program stopped while item \"" + name + "\" was being sent, before \"Post:Now\"; it is posted again.");
        return;
    }
    if (last.Step != TJournalStep::Attempt) return;
    if (last.Audio) {
        // The audio list is known once the settings are read.
        interruptedAudio_.push_back(last);
        return;
    }
    Log("The program stopped while item \"" + name + "\" was being read and prepared; attempt " +
        std::to_string(list.FieldByName("Post Attempts").AsInteger()) + " of 3 is counted." +
        (pending ? "" : " It will not be tried again."));
}

// Works on the clips that SettleInterruptedAttempt deferred; the member is swapped empty first, so
// a second call finds nothing to settle.
void TCaptureEngine::SettleInterruptedFilings() {
    std::vector<TJournalRecord> interrupted;
    interrupted.swap(interruptedAudio_);
    for (const TJournalRecord& last : interrupted) {
        TCsvDataSet& list = audioCacheDataList_;
        if (!FindEntry(list, last.Name) || list.FieldByName("Posted Date").AsFloat() != 0) continue;
        const std::string name = list.FieldByName("File Name").AsString();
        // Filed before the stop cut the bookkeeping short? The audio list knows.
        const std::int32_t id = FiledClipId(name, last.When - 1.0 / 1440);
        if (id != 0) {
            RecordStep(true, TJournalStep::Done, name, id);
            Log("Audio \"" + name + "\" was filed when the program stopped; recorded as filed (clip " +
                std::to_string(id) + ").");
            continue;
        }
        const int attempts = list.FieldByName("Post Attempts").AsInteger();
        Log("The program stopped while audio \"" + name + "\" was being filed; attempt " + std::to_string(attempts) +
            " of 3 is counted." + (attempts < 3 ? "" : " It will not be tried again."));
    }
}

// Returns the id of the clip described by name and filed at or after since, taking the one at the
// highest list position. It returns 0 when there is no audio list, when the list cannot be opened
// or read, or when no clip matches.
std::int32_t TCaptureEngine::FiledClipId(const std::string& name, double since) {
    if (AudioListName.empty()) return 0;
    try {
        pw::FileStream file(AudioListName, pw::FileOpenMode::Read);
        TAudioListStreamReader reader;
        if (reader.Open(&file, 100) != 0) return 0;
        for (std::int32_t position = reader.Count() - 1; position >= 0; --position) {
            TAudioClipTransferObject clip;
            // A position that cannot be selected or fetched is skipped rather than ending the
            // search.
            if (reader.Select(position) != 0 || !reader.Fetch(clip)) continue;
            if (clip.Id != 0 && clip.FiledDate >= since && pw::AnsiSameText(clip.Description, name)) return clip.Id;
        }
    } catch (const std::exception&) {
    }
    return 0;
}

// A list that is not open counts as written, and each save is tried even when an earlier one
// failed; on any failure the records stay for the next replay.
void TCaptureEngine::FoldJournal() {
    if (!journal_) return;
    // The journal is emptied only once everything it holds is in the files.
    const bool textSaved = !textCacheDataList_.Active() || SaveTextList();
    const bool audioSaved = !audioCacheDataList_.Active() || SaveAudioList();
    bool memorySaved = true;
    try {
        postedMemory_.Save(PostedMemoryFileName, pw::Now(), PostedMemoryDays);
    } catch (const std::exception& e) {
        memorySaved = false;
        Log(std::string("Unable to save the memory of posted files! ") + e.what());
    }
    if (!textSaved || !audioSaved || !memorySaved) return;
    try {
        journal_->Clear();
    } catch (const std::exception& e) {
        Log(std::string("Unable to empty the cache journal! ") + e.what());
    }
}

// Resets each named story to not posted with 0 attempts through a PostAgain step. It returns the
// names that are not in the text list, in request order.
std::vector<std::string> TCaptureEngine::PostAgain(const std::vector<std::string>& names) {
    std::vector<std::string> unknown;
    for (const std::string& name : names) {
        if (!FindEntry(textCacheDataList_, name)) {
            unknown.push_back(name);
            continue;
        }
        RecordStep(false, TJournalStep::PostAgain, name);
        Log("Item \"" + name + "\" will be posted again by the next cycle.");
    }
    if (textCacheDataList_.Active()) textCacheDataList_.First();
    return unknown;
}

void TCaptureEngine::ApplyPostAgainRequests() {
    // Each batch of requested names is applied at once; names that are not in the list are logged,
    // not kept.
    TakePostAgainRequests(PostAgainFileName, [this](const std::vector<std::string>& names) {
        for (const std::string& name : PostAgain(names))
            Log("Unable to post \"" + name + "\" again: it is not in the list of text files!");
    });
}

// Clears the memory and writes it out at once; unlike in FoldJournal, a failing save is not caught
// here.
void TCaptureEngine::ForgetPosted() {
    postedMemory_.Clear();
    postedMemory_.Save(PostedMemoryFileName, pw::Now(), PostedMemoryDays);
}
