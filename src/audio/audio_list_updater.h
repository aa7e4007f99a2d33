#pragma once
// Every change this program makes to an audio list: adding an entry in the
// recording state, finishing and cancelling a recording, deleting an entry
// with its files, renaming, and making room by deleting the oldest entries.
// Each change is one read-modify-write under the list's byte-range lock,
// starting from a fresh reading of the header and order table, because the
// station's other programs change the same file. Results are codes (0 or
// negative); no operation raises.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_list_file.h"
#include "audio/audio_list_stream.h"
#include "platform/bytestream.h"

// A bit set over slot numbers for the free-slot search (at least 128 bits).
class TAudioListSearchFlags {
public:
    explicit TAudioListSearchFlags(std::int32_t bits);
    void SetAll();
    void ClearAll();
    void Set(std::int32_t index);
    void Clear(std::int32_t index);
    bool Test(std::int32_t index) const;
    // The lowest set bit, or -1.
    std::int32_t FirstSet() const;
    std::int32_t SetCount() const { return setCount_; }
    std::int32_t Size() const { return size_; }

private:
    std::int32_t size_;
    std::int32_t setCount_ = 0;
    std::vector<std::uint64_t> words_;
};
using TAudioListSearchIds = TAudioListSearchFlags;

class TAudioListUpdater;
// Takes or releases the list's lock. The updater calls it with locked already
// set to what it wants (true: take, false: release); the callback sets locked
// to whether the lock is held afterwards.
using TAudioListLockCallback = std::function<void(TAudioListUpdater& updater, bool& locked)>;

// The lock this program takes: bytes 0 to 15 of the list file, through the
// list file stream's handle. Without a handle the flag stays as it is set by
// the updater's Lock (false), so the operation fails as "locked".
TAudioListLockCallback FileRangeLockCallback();

class TAudioListUpdater {
public:
    TAudioListUpdater() = default;
    TAudioListUpdater(const TAudioListUpdater&) = delete;
    TAudioListUpdater& operator=(const TAudioListUpdater&) = delete;

    // 0 or the code of TAudioListStream::Open (-1, -9, -4, -2).
    int Open(pw::FileStream* fileStream, const std::string& listPath);
    int Close();

    TAudioListLockCallback OnLock;

    int Add(TAudioClipTransferObject& clip, bool makeRoom, bool stampNow);
    int FinishRecording(std::int32_t id, std::int32_t lengthMs, double size);
    int CancelRecording(std::int32_t id);
    int Delete(std::int32_t id);
    int Rename(std::int32_t id, const std::string& name);
    // True when a clip of size bytes now fits. A size of 0 or above the
    // list's MaxClipSize is taken as MaxClipSize (and size is set to it); a
    // list that is not open gives false and a size of 0.
    bool MakeRoom(double& size);

    std::int32_t SlotOfId(std::int32_t id);
    std::int32_t SlotAtPosition(std::int32_t position);
    std::int32_t IdAtPosition(std::int32_t position);
    std::string FileName(const std::string& listPath, std::int32_t id, int formatCode);

    TAudioListStream& List() { return list_; }
    pw::FileStream* FileStream() const { return file_; }
    bool Locked() const { return locked_; }
    const std::string& ListPath() const { return listPath_; }

private:
    class Frame;
    void Lock();
    void Unlock();
    int FreeSlot();
    int Remove(std::int32_t id, bool cancel);
    // The slot of id and copies of its clip and info records; false when the
    // id names no slot or a record cannot be read.
    bool CopyClipAndInfo(std::int32_t id, std::int32_t& slot, unsigned char* clip,
                         unsigned char* info);
    bool RemoveClipFiles(std::int32_t id);
    int WriteOrderAndHeader();

    TAudioListStream list_;
    pw::FileStream* file_ = nullptr;
    bool locked_ = false;
    std::string listPath_;
};
