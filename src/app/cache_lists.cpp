// The text and audio file lists: creation at start-up, synchronisation with
// the cache folders, the pending selection and the bookkeeping of attempts.
#include <unordered_map>

#include "app/capture_engine.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/paths.h"
#include "wirequeue/wire_queue_updater.h"

const char* const TCaptureEngine::kTextListHeader =
    "\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\","
    "\"XMLAudioLink:s:255\"";
// Matches the text header except for the last column, PostedId, which MarkAudioPosted fills with
// the clip id.
const char* const TCaptureEngine::kAudioListHeader =
    "\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\","
    "\"PostedId:N\"";

namespace {

// The texts that differ between the two lists.
struct ListTexts {
    const char* kind;        // "text" / "audio"
    const char* Kind;        // "Text" / "Audio" in the folder and list messages
    const char* SyncKind;    // "text" / "Audio" in the synchronisation messages
};
constexpr ListTexts kTextTexts{"text", "Text", "text"};
// The audio SyncKind is capitalised, so the synchronisation messages read "Audio file list".
constexpr ListTexts kAudioTexts{"audio", "Audio", "Audio"};

}  // namespace

// Fills list from the folder and pattern split out of mask, skipping case twins, unusable names
// and names AddOrGet refuses. It returns false when no file is usable, even if the folder holds
// some.
bool TCaptureEngine::ScanFolder(const std::string& mask, TFileItemList& list) {
    list.Clear();
    const std::string folder = pw::ExtractFilePath(mask);
    const std::string pattern = pw::ExtractFileName(mask);
    pw::FolderScan scan = pw::ScanFolder(folder, pattern);
    for (const std::string& twin : scan.duplicates)
        Log("Cached file \"" + twin + "\" differs from another only in letter case, it is ignored!");
    int found = 0;
    for (const pw::FileInfo& info : scan.files) {
        if (!pw::IsSafeFileName(info.name)) {
            Log("Cached file \"" + info.name + "\" has an unusable name, it is ignored!");
            continue;
        }
        TFileItem* item = list.AddOrGet(info.name, std::string(), false);
        if (item == nullptr) continue;
        item->Size = static_cast<std::int64_t>(info.size);
        item->Attributes = 0;
        item->Created = info.creationUtc;
        item->Modified = info.lastWriteUtc;
        item->Accessed = info.lastAccessUtc;
        ++found;
    }
    if (found == 0) {
        Log("Unable to find any cached files.");
        return false;
    }
    return true;
}

// After the creation attempt, existence is checked again, so the last message reports the file as
// it actually is.
void TCaptureEngine::PrepareLogFile() {
    if (!pw::FileExists(LogFileName)) {
        Log("No log file was found, attempting to create new log file...");
        try {
            CreateWireQueueFile(LogFileName, 320, 32768);
            Log("Created new log file.");
        } catch (const std::exception&) {
            Log("Unable to create a new log file \"" + LogFileName + "!");
        }
    }
    if (pw::FileExists(LogFileName))
        Log("Log file found.");
    else
        Log("Unable to access log file \"" + LogFileName + "!");
}

void TCaptureEngine::PrepareTextList() { PrepareList(false); }
void TCaptureEngine::PrepareAudioList() { PrepareList(true); }

// A list whose file cannot be opened is left closed, so SyncList, SaveList, SelectPending and
// ChangeEntry do nothing with it afterwards (each checks Active).
void TCaptureEngine::PrepareList(bool audio) {
    const ListTexts& t = audio ? kAudioTexts : kTextTexts;
    TCsvDataSet& list = audio ? audioCacheDataList_ : textCacheDataList_;
    const std::string& folder = audio ? AudioCacheFolder : TextCacheFolder;
    const std::string& fileName = audio ? AudioCacheListFileName : TextCacheListFileName;

    Log("");
    list.Close();
    if (!pw::DirectoryExists(folder)) {
        Log(std::string(t.Kind) + " file cache folder does not exist!");
        if (pw::ForceDirectories(folder))
            Log(std::string(t.Kind) + " file cache folder created");
        else
            Log(std::string(t.Kind) + " file cache folder could not be created!");
    }
    // A missing list is written as just its header line ending in CR LF, replaced atomically. If
    // the folder could not be created this fails and is only logged.
    if (!pw::FileExists(fileName)) {
        Log(std::string("No list of ") + t.kind + " files posted was found, attempting to create new file list...");
        try {
            pw::WriteFileAtomically(fileName, std::string(audio ? kAudioListHeader : kTextListHeader) + "\r\n");
            Log("Created new file list.");
        } catch (const std::exception&) {
            Log(std::string("Unable to save new ") + t.kind + " file list to file \"" + fileName + "!");
        }
    }
    try {
        list.SetFileName(fileName);
        list.SetSortField(-1);
        list.Open();
        list.SetDecending(true);
        list.SetSortField(1);
        Log(std::string("List of ") + t.kind + " files posted was found and loaded. " +
            std::to_string(list.RecordCount()) + " " + t.kind + " file entries in list");
    } catch (const std::exception&) {
        list.Close();
        Log(std::string("Unable to access list of ") + t.kind + " files posted from file \"" + fileName + "\"!");
    }
}

void TCaptureEngine::SyncTextList() { SyncList(false); }
void TCaptureEngine::SyncAudioList() { SyncList(true); }

// Keeps one list entry per cached file with the same name and size, deletes every other entry,
// appends the files left over, then saves. The list is inactive: nothing happens after the first
// message. No usable file: it returns before any entry is deleted, so an empty cache leaves the
// list as it was.
void TCaptureEngine::SyncList(bool audio) {
    const ListTexts& t = audio ? kAudioTexts : kTextTexts;
    TCsvDataSet& list = audio ? audioCacheDataList_ : textCacheDataList_;

    Log("");
    Log(std::string("Synchronizing ") + t.SyncKind + " file list with contents of " + t.SyncKind +
        " file cache...");
    if (!list.Active()) return;

    // Audio files are "*.mp3" when AudioFileXmlFileName is set, otherwise "*.mp2"; text files are
    // "*.xml" or "*.txt" according to UseXmlFiles.
    const std::string mask =
        audio ? AudioCacheFolder + "*" + (AudioFileXmlFileName ? ".mp3" : ".mp2")
              : TextCacheFolder + (UseXmlFiles ? "*.xml" : "*.txt");
    TFileItemList scan(pw::ExtractFilePath(mask));
    scan.CaseSensitive = false;
    if (!ScanFolder(mask, scan)) {
        Log(std::string("No ") + t.kind + " files in the cache directory.");
        return;
    }

    std::int64_t totalBytes = 0;
    for (int i = 0; i < scan.Count(); ++i) totalBytes += scan.ItemAt(i)->Size;
    Log("Found " + pw::FormatNumber("0,0", scan.Count()) + " " + t.SyncKind + " files in cache using a total of " +
        pw::FormatNumber("0,0", totalBytes) + " bytes.");

    // A scan item that matched an entry is taken out of the scan; flags keep
    // that linear for large caches (an entry can match each item once).
    std::vector<bool> matched(static_cast<size_t>(scan.Count()), false);
    int existing = 0, deleted = 0, added = 0;
    pw::TField& nameField = list.FieldByName("File Name");
    pw::TField& sizeField = list.FieldByName("File Size");
    list.DisableControls();
    try {
        list.First();
        while (!list.Eof()) {
            // The scan was set not to be case-sensitive above, so the name is looked up without
            // regard to letter case.
            const int index = scan.IndexOfName(nameField.AsString());
            // An entry stays only if its file is unclaimed and its size is equal. With an entry
            // "a.txt" of 100 bytes and the file now 120, the entry is deleted and the file is
            // added again as new. A second entry with the same name is also deleted.
            if (index >= 0 && !matched[static_cast<size_t>(index)] &&
                sizeField.AsFloat() == static_cast<double>(scan.ItemAt(index)->Size)) {
                matched[static_cast<size_t>(index)] = true;
                ++existing;
                list.Next();
            } else {
                // After Delete, the cursor is on the following record. An empty list, or a record
                // number that fell back, means the deleted entry was the last one, so the loop
                // ends.
                const int before = list.RecNo();
                list.Delete();
                ++deleted;
                if (list.IsEmpty() || list.RecNo() < before) break;
            }
        }
        pw::TField& dateField = list.FieldByName("File Date");
        std::vector<std::string> returned;
        // Each scan item no entry claimed becomes a new entry with its name, last-write time and
        // size.
        for (int i = 0; i < scan.Count(); ++i) {
            if (matched[static_cast<size_t>(i)]) continue;
            const TFileItem& item = *scan.ItemAt(i);
            list.Append();
            nameField.SetAsString(item.FileName);
            dateField.SetAsFloat(item.Modified);
            sizeField.SetAsFloat(static_cast<double>(item.Size));
            // A file posted before that left the cache and came back unchanged
            // (or whose list was deleted) keeps its outcome.
            if (TakeRememberedOutcome(audio, list, item.FileName, item.Size)) returned.push_back(item.FileName);
            list.Post();
            ++added;
        }
        // Names at most ten returned files. With 25, ten named lines are logged, then one line
        // giving the count of 25.
        constexpr size_t kNamedReturns = 10;
        for (size_t i = 0; i < returned.size() && i < kNamedReturns; ++i)
            Log("Cached file \"" + returned[i] + "\" came back unchanged; it was handled before and is not " +
                (audio ? "filed" : "posted") + " again.");
        if (returned.size() > kNamedReturns)
            Log(std::to_string(returned.size()) + " cached files came back unchanged; they were handled before and are "
                "not " + (audio ? "filed" : "posted") + " again.");
        list.First();
    } catch (...) {
        if (list.State() != pw::TDataSetState::dsBrowse && list.Active()) list.Cancel();
        list.EnableControls();
        throw;
    }
    list.EnableControls();
    // A failed save is logged inside SaveList; the sync result does not depend on it.
    SaveList(list, audio ? AudioCacheListFileName : TextCacheListFileName);
    // Only text additions made while a cycle runs count as new stories, returned files included.
    if (!audio && cycleRunning_) lastCycle_.NewStories += added;
    Log(std::string(t.Kind) + " file list is synchronized, existing " + std::to_string(existing) + ", deleted " +
        std::to_string(deleted) + ", added " + std::to_string(added) + ".");
}

bool TCaptureEngine::SaveTextList() { return SaveList(textCacheDataList_, TextCacheListFileName); }
bool TCaptureEngine::SaveAudioList() { return SaveList(audioCacheDataList_, AudioCacheListFileName); }

// An inactive list gives false without a message.
bool TCaptureEngine::SaveList(TCsvDataSet& list, const std::string& fileName) {
    if (!list.Active()) return false;
    // The file is replaced through a temporary: a failed save leaves the old list whole.
    if (list.SaveToFile(fileName)) return true;
    Log("Unable to save file list to file \"" + fileName + "\"!");
    return false;
}

void TCaptureEngine::SelectPendingText() { SelectPending(textCacheDataList_, pendingText_); }
void TCaptureEngine::SelectPendingAudio() { SelectPending(audioCacheDataList_, pendingAudio_); }

// An entry is pending while its Posted Date is 0 and it has fewer than 3 attempts. With 2 attempts
// it is selected; after one more counted attempt (3) it no longer is. The cursor is left on the
// first record.
void TCaptureEngine::SelectPending(TCsvDataSet& list, std::vector<std::string>& pending) {
    pending.clear();
    if (!list.Active()) return;
    pw::TField& name = list.FieldByName("File Name");
    pw::TField& attempts = list.FieldByName("Post Attempts");
    pw::TField& posted = list.FieldByName("Posted Date");
    list.DisableControls();
    for (list.First(); !list.Eof(); list.Next())
        if (posted.AsFloat() == 0 && attempts.AsInteger() < 3) pending.push_back(name.AsString());
    list.First();
    list.EnableControls();
}

// Applies change to the entry found by name inside an edit. A missing entry or an inactive list
// changes nothing. If change throws, the edit is cancelled, the entry keeps its old values and the
// error is swallowed.
template <typename Change>
void TCaptureEngine::ChangeEntry(TCsvDataSet& list, const std::string& name, Change change) {
    if (!list.Active()) return;
    list.DisableControls();
    if (FindEntry(list, name)) {
        try {
            list.Edit();
            change(list);
            list.Post();
        } catch (const std::exception&) {
            if (list.State() != pw::TDataSetState::dsBrowse) list.Cancel();
        }
    }
    list.EnableControls();
}

// The attempt is counted whatever its outcome; three counted attempts take the entry out of
// SelectPending.
void TCaptureEngine::CountTextAttempt(const std::string& name) {
    ChangeEntry(textCacheDataList_, name, [](TCsvDataSet& l) {
        pw::TField& a = l.FieldByName("Post Attempts");
        a.SetAsInteger(a.AsInteger() + 1);
    });
}

void TCaptureEngine::CountAudioAttempt(const std::string& name) {
    ChangeEntry(audioCacheDataList_, name, [](TCsvDataSet& l) {
        pw::TField& a = l.FieldByName("Post Attempts");
        a.SetAsInteger(a.AsInteger() + 1);
    });
}

// Posting counts as one more attempt too. A nonzero Posted Date removes the entry from the pending
// selection.
void TCaptureEngine::MarkTextPosted(const std::string& name) {
    ChangeEntry(textCacheDataList_, name, [](TCsvDataSet& l) {
        pw::TField& a = l.FieldByName("Post Attempts");
        a.SetAsInteger(a.AsInteger() + 1);
        l.FieldByName("Posted Date").SetAsFloat(pw::Now());
    });
}

void TCaptureEngine::MarkAudioPosted(const std::string& name, std::int32_t clipId) {
    ChangeEntry(audioCacheDataList_, name, [clipId](TCsvDataSet& l) {
        pw::TField& a = l.FieldByName("Post Attempts");
        a.SetAsInteger(a.AsInteger() + 1);
        l.FieldByName("Posted Date").SetAsFloat(pw::Now());
        l.FieldByName("PostedId").SetAsInteger(clipId);
    });
}

// Sets the count to 255 rather than adding one; being at least 3, it keeps the entry out of every
// later pending selection.
void TCaptureEngine::MarkTextUnreadable(const std::string& name) {
    ChangeEntry(textCacheDataList_, name, [](TCsvDataSet& l) { l.FieldByName("Post Attempts").SetAsInteger(255); });
}

void TCaptureEngine::MarkAudioUnreadable(const std::string& name) {
    ChangeEntry(audioCacheDataList_, name, [](TCsvDataSet& l) { l.FieldByName("Post Attempts").SetAsInteger(255); });
}
