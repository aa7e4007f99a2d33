// The audio list: the input is a list file. Opening refuses it (-9, -4, -1),
// or every change keeps its promise: the list still opens and the change reads
// back, or the change is refused with the file byte for byte as it was.

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/audio_list_stream.h"
#include "audio/audio_list_updater.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/little_endian.h"

using namespace audiolist;

namespace {

// Reopens the list read-only after a change. rc is kept unchecked so RunOne decides when a failed
// open is allowed.
struct Reopened {
    explicit Reopened(const std::string& path) : file(path, pw::FileOpenMode::Read) { rc = list.Open(&file, 1); }
    // A clip id yields a slot and a counter. The id resolves only while the id record at that slot
    // holds the same counter; otherwise it gives -1, as for the id of a deleted clip.
    std::int32_t SlotOf(std::int32_t id) {
        const auto slot = static_cast<std::int32_t>(SlotOfClipId(id));
        const unsigned char* rec = list.IdRecord(slot);
        return rec && pw::GetU32(rec) == CounterOfClipId(id) ? slot : -1;
    }
    pw::FileStream file;
    TAudioListStream list;
    int rc = 0;
};

// The file bytes are saved first so that a refused change can be compared byte for byte. The
// updater and its stream are closed before the list is reopened, and then each accepted op is read
// back.
void RunOne(const std::string& path, int op, std::int32_t position) {
    const std::string before = pw::ReadFileBytes(path);
    TAudioClipTransferObject clip;
    clip.Name = "new clip";
    clip.Size = 4000;
    clip.Flags = kFlagRecording;
    clip.FormatCode = kFormatWave;
    int rc = 0;
    std::int32_t id = 0;
    {
        pw::FileStream file(path, pw::FileOpenMode::ReadWrite);
        TAudioListUpdater u;
        u.OnLock = FileRangeLockCallback();
        // The reader already accepted this file, so the updater must accept it too.
        pwfuzz::Check(u.Open(&file, path) == 0, "the updater refused a list that opened");
        id = u.IdAtPosition(position);
        switch (op) {
            case 0: rc = u.Add(clip, false, true); break;
            case 1: rc = u.FinishRecording(id, 1234, 5000); break;
            case 2: rc = u.CancelRecording(id); break;
            case 3: rc = u.Delete(id); break;
            default: rc = u.Rename(id, "renamed"); break;
        }
        u.Close();
    }
    Reopened after(path);
    // A refused change ends the check here; only accepted changes must leave a readable list.
    if (rc != 0) {
        pwfuzz::Check(pw::ReadFileBytes(path) == before, "a refused change changed the file");
        return;
    }
    pwfuzz::Check(after.rc == 0, "a change made the list unreadable");
    TAudioListStream& l = after.list;
    switch (op) {
        case 0: {
            // The added clip must be the last entry in the order table, and its size of 4000 must
            // read back.
            const std::int32_t slot = after.SlotOf(clip.Id);
            pwfuzz::Check(slot >= 0 && l.EntryCount() > 0 && l.OrderTable()[l.EntryCount() - 1] == slot,
                          "the added entry is not the newest");
            const unsigned char* i = l.InfoRecord(slot);
            pwfuzz::Check(i && pw::GetF64(i + kInfoSize) == clip.Size, "the added size reads back otherwise");
            break;
        }
        case 1: {
            const std::int32_t slot = after.SlotOf(id);
            const unsigned char* c = slot >= 0 ? l.ClipRecord(slot) : nullptr;
            pwfuzz::Check(c && !(pw::GetU16(c + kClipFlags) & kFlagRecording) && pw::GetI32(c + kClipLengthMs) == 1234,
                          "the finished entry reads back otherwise");
            break;
        }
        // Cancelling a recording and deleting must both leave the id unresolvable.
        case 2:
        case 3: pwfuzz::Check(after.SlotOf(id) < 0, "a deleted id still resolves"); break;
        default: {
            const std::int32_t slot = after.SlotOf(id);
            const unsigned char* c = slot >= 0 ? l.ClipRecord(slot) : nullptr;
            pwfuzz::Check(c && GetShortString(c + kClipName, kNameCapacity) == "renamed",
                          "the new name reads back otherwise");
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The last byte chooses the operations, the rest is the list.
    if (size < 2) return 0;
    // The list is the input without its last byte.
    const std::uint8_t plan = data[size - 1];
    const std::string path = pwfuzz::ScratchFile("List.nal");
    std::string list(reinterpret_cast<const char*>(data), size - 1);
    // Deleting removes the clip's files from the list's audio folder: the
    // folder text is emptied so that it is the scratch folder, never a folder
    // the input names.
    if (list.size() > kOffAudioFolder) list[kOffAudioFolder] = 0;
    pwfuzz::PutFile(path, list);
    {
        pw::FileStream file(path, pw::FileOpenMode::Read);
        TAudioListStreamReader reader;
        const int rc = reader.Open(&file, 100);
        if (rc != 0) {
            pwfuzz::Check(rc == -9 || rc == -4 || rc == -1, "opening refused with an undocumented code");
            return 0;
        }
        // Every entry is selected, fetched and given to FileName before any change, so reading
        // alone is exercised on every input that opens.
        for (std::int32_t p = 0; p < reader.Count(); ++p) {
            reader.Select(p);
            TAudioClipTransferObject clip;
            reader.Fetch(clip);
            reader.FileName(path);
        }
    }
    // Two changes run in turn on the same file. For plan 43 the first is op 3, Delete, at position
    // (43 >> 3) % 4 = 1; the second is op (43 / 5) % 5 = 3, Delete again, at position 0.
    RunOne(path, plan % 5, (plan >> 3) % 4);
    RunOne(path, (plan / 5) % 5, 0);
    return 0;
}
