#pragma once
// The audio list file (".nal"): the record-structured clip index that the
// station's audio system shares with this program. This header gives the
// layout (header, per-slot records, short strings, format codes), the rule
// that turns a clip id into its file name, the clip transfer object, and the
// file stream the list is read and written through (pread/pwrite, unbuffered).
//
// Bytes this program does not own (header bytes 316-379, clip record bytes
// 59-63, info record bytes 60-63) are kept as read and written back unchanged.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- Layout -----------------------------------------------------------------

namespace audiolist {

constexpr std::uint32_t kMagic = 0x0A550411;
constexpr int kHeaderSize = 380;
constexpr int kIdRecordSize = 4;
constexpr int kClipRecordSize = 64;
constexpr int kInfoRecordSize = 64;
constexpr int kDescriptionRecordSize = 256;
constexpr std::int32_t kMaxCapacity = 65536;

// Header offsets.
constexpr int kOffMagic = 0;
constexpr int kOffCapacity = 4;
constexpr int kOffMaxTotalSize = 8;
constexpr int kOffMaxClipSize = 16;
constexpr int kOffAudioFolder = 24;  // short string, capacity 255
constexpr int kOffChangeCount = 280;
constexpr int kOffEntryCount = 284;
constexpr int kOffTotalSize = 288;
constexpr int kOffOrderTable = 296;
constexpr int kOffIdTable = 300;
constexpr int kOffClipTable = 304;
constexpr int kOffInfoTable = 308;
constexpr int kOffDescriptionTable = 312;
constexpr int kOffHeaderReserved = 316;  // 64 bytes

// Clip record offsets.
constexpr int kClipLengthMs = 0;
constexpr int kClipSampleRate = 4;
constexpr int kClipChannels = 8;
constexpr int kClipFlags = 10;
constexpr int kClipName = 12;  // short string, capacity 45
constexpr int kClipFormatCode = 58;

// Info record offsets.
constexpr int kInfoSize = 0;
constexpr int kInfoFiledDate = 8;
constexpr int kInfoHoldUntil = 16;
constexpr int kInfoExtraText = 24;  // short string, capacity 15
constexpr int kInfoUserName = 40;   // short string, capacity 15
constexpr int kInfoExtraValue = 56;

constexpr int kNameCapacity = 45;
constexpr int kExtraTextCapacity = 15;
constexpr int kUserNameCapacity = 15;
constexpr int kDescriptionCapacity = 255;
constexpr int kAudioFolderCapacity = 255;

constexpr std::uint16_t kFlagFree = 0x0001;
constexpr std::uint16_t kFlagHold = 0x0002;
constexpr std::uint16_t kFlagRecording = 0x0010;

// The format code this program files its clips with (a ".wav" file).
constexpr std::uint8_t kFormatWave = 4;

// A short string of the given capacity at p: the length byte (limited to the
// capacity, so a damaged length never reads into the next field) and the text.
std::string GetShortString(const unsigned char* p, int capacity);
// Writes text cut to capacity, zeroing the rest of the field.
void PutShortString(unsigned char* p, int capacity, std::string_view text);

// The extension of a format code's file (".wav" for 3 and 4); "" for 0 and
// codes above 20.
std::string FormatCodeExtension(int code);

// id = slot * 65536 + (counter mod 65536), as a signed 32-bit number.
std::int32_t MakeClipId(std::uint32_t slot, std::uint32_t counter);
inline std::uint32_t SlotOfClipId(std::int32_t id) { return static_cast<std::uint32_t>(id) >> 16; }
inline std::uint32_t CounterOfClipId(std::int32_t id) {
    return static_cast<std::uint32_t>(id) & 0xFFFF;
}

// "ZOD" + the id as 8 upper-case hexadecimal digits.
std::string ClipBaseName(std::int32_t id);

// Windows prefixes that the audio folder text of a shared list may use, and
// the local folders they are mounted at ("WINDOWS-PREFIX=LOCAL-PREFIX;...",
// the PathMap setting). Process-wide; empty by default.
void SetWindowsPathMap(std::string_view mapText);
std::vector<std::pair<std::string, std::string>> WindowsPathMap();
// A Windows path mapped through the path map (prefixes compared without
// regard to case, "\" and "/" alike), with "\" turned into "/".
std::string MapWindowsPath(std::string_view path);

// The folder of the clip files of the list at listPath whose header holds the
// folder text folderText, with a trailing "/":
//   ""           the list's folder
//   "..\x"       the list's folder + the text, made absolute and normal
//   ".\x" / "."  the list's folder + the text without its first two characters
//   anything     the text itself (mapped through the path map)
std::string ResolveAudioFolder(std::string_view listPath, std::string_view folderText);

// A header copy (380 bytes) with typed access to its fields.
class TAudioListHeader {
public:
    TAudioListHeader() { bytes_.fill(0); }
    unsigned char* Data() { return bytes_.data(); }
    const unsigned char* Data() const { return bytes_.data(); }
    void Zero() { bytes_.fill(0); }

    std::uint32_t Magic() const;
    std::int32_t Capacity() const;
    double MaxTotalSize() const;
    double MaxClipSize() const;
    std::string AudioFolder() const;
    std::int32_t ChangeCount() const;
    std::int32_t EntryCount() const;
    double TotalSize() const;
    std::uint32_t OrderTableOffset() const;
    std::uint32_t IdTableOffset() const;
    std::uint32_t ClipTableOffset() const;
    std::uint32_t InfoTableOffset() const;
    std::uint32_t DescriptionTableOffset() const;

    void SetMagic(std::uint32_t v);
    void SetCapacity(std::int32_t v);
    void SetMaxTotalSize(double v);
    void SetMaxClipSize(double v);
    void SetAudioFolder(std::string_view v);
    void SetChangeCount(std::int32_t v);
    void SetEntryCount(std::int32_t v);
    void SetTotalSize(double v);
    void SetOrderTableOffset(std::uint32_t v);
    void SetIdTableOffset(std::uint32_t v);
    void SetClipTableOffset(std::uint32_t v);
    void SetInfoTableOffset(std::uint32_t v);
    void SetDescriptionTableOffset(std::uint32_t v);

private:
    std::array<unsigned char, kHeaderSize> bytes_;
};

// Checks a header against the size of its file before anything trusts it:
// the magic, Capacity 1..65536, EntryCount 0..Capacity, and every table inside
// the file, after the header and not overlapping another. Returns 0 or -9;
// reason (when given) says what is wrong.
int ValidateHeader(const TAudioListHeader& header, std::int64_t fileSize,
                   std::string* reason = nullptr);
// Checks the first count order-table entries: each below capacity and used
// once. Returns 0 or -1 (the list is invalid).
int ValidateOrderTable(const std::uint16_t* order, std::int32_t count, std::int32_t capacity,
                       std::string* reason = nullptr);

}  // namespace audiolist

// ---- The clip transfer object -----------------------------------------------

// One clip in memory, filled from and turned into the three records of a slot.
class TAudioClipTransferObject {
public:
    TAudioClipTransferObject() { Clear(); }

    std::int32_t Id = 0;
    std::int32_t LengthMs = 0;
    std::int32_t SampleRate = 0;
    std::uint16_t Channels = 0;
    std::uint16_t Flags = 0;
    std::string Name;
    std::uint8_t FormatCode = 2;
    double Size = 0;
    double FiledDate = 0;
    double HoldUntil = 0;
    std::string ExtraText;
    std::string UserName;
    std::int32_t ExtraValue = 0;
    std::string Description;

    // The fields written into the object's own record buffers (zero-filled
    // when first used; a record read before keeps its foreign bytes).
    const unsigned char* ToClipRecord();
    const unsigned char* ToInfoRecord();
    const unsigned char* ToDescriptionRecord();
    // The fields set from a record (kept in the buffer too); nullptr resets them.
    void FromClipRecord(const unsigned char* record);
    void FromInfoRecord(const unsigned char* record);
    void FromDescriptionRecord(const unsigned char* record);
    // Frees the buffers and resets every field (FormatCode 2).
    void Clear();
    // Drops the record buffers only, so the next To...Record starts from zeros
    // (a new entry never inherits foreign bytes of a record read before).
    void ZeroRecordBuffers() {
        clip_.clear();
        info_.clear();
        description_.clear();
    }

private:
    std::vector<unsigned char> clip_, info_, description_;
};

// ---- Creating a list ------------------------------------------------------------

namespace audiolist {

struct NewListOptions {
    std::int32_t capacity = 100;
    double maxTotalSize = 0;
    double maxClipSize = 0;
    std::string audioFolder;  // the header's folder text, as stored
};
// Writes a new, empty list file (the tables one after the other behind the
// header, all records zero). The station's audio system makes the real lists;
// this serves the listing tool, tests and the demo. Throws pw::EFileError or
// std::invalid_argument (capacity outside 1..65536, negative sizes, a folder
// text longer than 255 characters).
void CreateEmptyAudioList(const std::string& path, const NewListOptions& options);

}  // namespace audiolist
