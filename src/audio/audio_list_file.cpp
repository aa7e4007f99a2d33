/*
 * Implements the list file's helpers: capped short-string fields, clip id packing and file names,
 * a process-wide Windows path map, resolution of the header's folder text, typed header access at
 * fixed offsets, header and order-table checks, the transfer object's record conversion, and
 * creation of an empty list. Header values come from a 380-byte copy, and ValidateHeader checks
 * its table offsets against the file size. The transfer object keeps a copy of each record it
 * reads, so writing its fields back leaves the bytes it does not decode as they were.
 */
#include "audio/audio_list_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "platform/paths.h"

namespace audiolist {

std::string GetShortString(const unsigned char* p, int capacity) {
    // The length byte is capped at the capacity, so a length of 200 in a 45-character name field
    // reads 45 bytes. The string is built from that count, not from a terminator, so zero bytes
    // inside the text are kept.
    int len = std::min<int>(p[0], capacity);
    return std::string(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(len));
}

void PutShortString(unsigned char* p, int capacity, std::string_view text) {
    size_t len = std::min<size_t>(text.size(), static_cast<size_t>(capacity));
    p[0] = static_cast<unsigned char>(len);
    std::copy_n(text.data(), len, p + 1);
    // The field takes capacity + 1 bytes. Everything after the text is zeroed, so a shorter value
    // never leaves the tail of a longer earlier one. A 300-character folder text is stored with
    // length 255.
    std::fill(p + 1 + len, p + 1 + capacity, 0);
}

std::string FormatCodeExtension(int code) {
    static const char* const kExt[21] = {
        "",    ".raw", ".raw", ".wav", ".wav", ".comp.wav", ".mp",  ".mp2", ".mp3", ".mp4", ".ra",
        ".rm", ".wmv", ".plt", ".apf", ".afs", ".mp1",      ".mp2", ".mp4", ".bmp", ".jpg"};
    // Negative codes and codes above 20 give "", the same as code 0.
    if (code < 0 || code > 20) return "";
    return kExt[code];
}

std::int32_t MakeClipId(std::uint32_t slot, std::uint32_t counter) {
    // Only the low 16 bits of each part are kept. Slot 3 with counter 70000 keeps 70000 & 0xFFFF =
    // 4464, giving 196608 + 4464 = 201072. Slots from 32768 up set the top bit, so their ids are
    // negative.
    return static_cast<std::int32_t>(((slot & 0xFFFF) << 16) | (counter & 0xFFFF));
}

std::string ClipBaseName(std::int32_t id) {
    char buf[16];
    // The id is printed as unsigned, so a negative id still gives eight digits and no sign: 201072
    // gives "ZOD00031170". The 12 characters with the terminator fit in the 16-byte buffer.
    std::snprintf(buf, sizeof buf, "ZOD%08X", static_cast<unsigned>(id));
    return buf;
}

namespace {

// Function-local statics are built on first use, so the map and its mutex exist before any caller
// touches them.
std::mutex& PathMapMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::pair<std::string, std::string>>& PathMapStore() {
    static std::vector<std::pair<std::string, std::string>> map;
    return map;
}

std::string SlashesForward(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

void SetWindowsPathMap(std::string_view mapText) {
    std::vector<std::pair<std::string, std::string>> map;
    size_t pos = 0;
    // The loop runs while pos <= size, so the item after the last ';' is visited; an empty text
    // yields one empty item and an empty map. An item needs an '=' after at least one character,
    // and its value may be empty. "C:\Audio=/mnt/a;junk" yields one pair.
    while (pos <= mapText.size()) {
        size_t end = mapText.find(';', pos);
        if (end == std::string_view::npos) end = mapText.size();
        std::string_view item = mapText.substr(pos, end - pos);
        size_t eq = item.find('=');
        if (eq != std::string_view::npos && eq > 0) {
            map.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
        }
        pos = end + 1;
    }
    // The new map is built before locking, so the lock is held only for the swap, which replaces
    // any earlier map as a whole.
    std::lock_guard lock(PathMapMutex());
    PathMapStore() = std::move(map);
}

std::vector<std::pair<std::string, std::string>> WindowsPathMap() {
    std::lock_guard lock(PathMapMutex());
    // A copy is returned, so callers can loop over it while another thread sets a new map.
    return PathMapStore();
}

std::string MapWindowsPath(std::string_view path) {
    std::string p = SlashesForward(path);
    // Entries are tried in the order given and the first match wins. With "C:\Audio=/mnt/a",
    // "c:\audio\clips" becomes "c:/audio/clips". Its first 8 characters match "C:/Audio"
    // regardless of case, and character 8 is '/', so the result is "/mnt/a/clips".
    for (const auto& [from, to] : WindowsPathMap()) {
        std::string f = SlashesForward(from);
        if (!f.empty() && p.size() >= f.size() && pw::AnsiSameText(p.substr(0, f.size()), f)) {
            // The prefix must end at a folder boundary.
            if (p.size() == f.size() || f.back() == '/' || p[f.size()] == '/') {
                return SlashesForward(to) + p.substr(f.size());
            }
        }
    }
    // Without a match the path comes back with only its backslashes turned forward.
    return p;
}

std::string ResolveAudioFolder(std::string_view listPath, std::string_view folderText) {
    // The folder of the list's full path.
    std::string listFolder = pw::ExtractFilePath(SlashesForward(listPath));
    // A relative list folder is made absolute against the current directory. If that fails, the
    // relative text is kept.
    if (listFolder.empty() || listFolder[0] != '/') {
        std::error_code ec;
        const std::filesystem::path abs =
            std::filesystem::absolute(listFolder.empty() ? "." : listFolder, ec);
        if (!ec) listFolder = abs.lexically_normal().string();
    }
    listFolder = pw::IncludeTrailingPathDelimiter(listFolder);
    std::string folder;
    if (folderText.empty()) {
        folder = listFolder;
    } else if (folderText[0] == '.') {
        // "..\clips" for a list at /data/lists/a.nal becomes /data/lists/../clips, normalised to
        // /data/clips.
        if (folderText.size() >= 2 && folderText[1] == '.') {
            std::filesystem::path p(listFolder + SlashesForward(folderText));
            std::error_code ec;
            std::filesystem::path abs = std::filesystem::absolute(p, ec);
            folder = (ec ? p : abs).lexically_normal().string();
        } else {
            // The first two characters are dropped whatever they are. ".\clips" gives
            // /data/lists/clips, and "." or a two-character text gives the list's folder itself.
            folder = listFolder + SlashesForward(folderText.size() > 2 ? folderText.substr(2) : "");
        }
    } else {
        // Any other text, an absolute Windows path for example, goes through the path map.
        folder = MapWindowsPath(folderText);
    }
    // Every branch ends with exactly one trailing '/' appended when missing.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// ---- Header -------------------------------------------------------------------

std::uint32_t TAudioListHeader::Magic() const { return pw::GetU32(Data() + kOffMagic); }
// Each getter and setter reads or writes one little-endian field at its fixed offset. None checks
// the value it reads; ValidateHeader does that.
std::int32_t TAudioListHeader::Capacity() const { return pw::GetI32(Data() + kOffCapacity); }
double TAudioListHeader::MaxTotalSize() const { return pw::GetF64(Data() + kOffMaxTotalSize); }
double TAudioListHeader::MaxClipSize() const { return pw::GetF64(Data() + kOffMaxClipSize); }
std::string TAudioListHeader::AudioFolder() const {
    return GetShortString(Data() + kOffAudioFolder, kAudioFolderCapacity);
}
std::int32_t TAudioListHeader::ChangeCount() const { return pw::GetI32(Data() + kOffChangeCount); }
std::int32_t TAudioListHeader::EntryCount() const { return pw::GetI32(Data() + kOffEntryCount); }
double TAudioListHeader::TotalSize() const { return pw::GetF64(Data() + kOffTotalSize); }
std::uint32_t TAudioListHeader::OrderTableOffset() const {
    return pw::GetU32(Data() + kOffOrderTable);
}
std::uint32_t TAudioListHeader::IdTableOffset() const { return pw::GetU32(Data() + kOffIdTable); }
std::uint32_t TAudioListHeader::ClipTableOffset() const {
    return pw::GetU32(Data() + kOffClipTable);
}
std::uint32_t TAudioListHeader::InfoTableOffset() const {
    return pw::GetU32(Data() + kOffInfoTable);
}
std::uint32_t TAudioListHeader::DescriptionTableOffset() const {
    return pw::GetU32(Data() + kOffDescriptionTable);
}

void TAudioListHeader::SetMagic(std::uint32_t v) { pw::PutU32(Data() + kOffMagic, v); }
void TAudioListHeader::SetCapacity(std::int32_t v) { pw::PutI32(Data() + kOffCapacity, v); }
void TAudioListHeader::SetMaxTotalSize(double v) { pw::PutF64(Data() + kOffMaxTotalSize, v); }
void TAudioListHeader::SetMaxClipSize(double v) { pw::PutF64(Data() + kOffMaxClipSize, v); }
void TAudioListHeader::SetAudioFolder(std::string_view v) {
    PutShortString(Data() + kOffAudioFolder, kAudioFolderCapacity, v);
}
void TAudioListHeader::SetChangeCount(std::int32_t v) { pw::PutI32(Data() + kOffChangeCount, v); }
void TAudioListHeader::SetEntryCount(std::int32_t v) { pw::PutI32(Data() + kOffEntryCount, v); }
void TAudioListHeader::SetTotalSize(double v) { pw::PutF64(Data() + kOffTotalSize, v); }
void TAudioListHeader::SetOrderTableOffset(std::uint32_t v) {
    pw::PutU32(Data() + kOffOrderTable, v);
}
void TAudioListHeader::SetIdTableOffset(std::uint32_t v) { pw::PutU32(Data() + kOffIdTable, v); }
void TAudioListHeader::SetClipTableOffset(std::uint32_t v) {
    pw::PutU32(Data() + kOffClipTable, v);
}
void TAudioListHeader::SetInfoTableOffset(std::uint32_t v) {
    pw::PutU32(Data() + kOffInfoTable, v);
}
void TAudioListHeader::SetDescriptionTableOffset(std::uint32_t v) {
    pw::PutU32(Data() + kOffDescriptionTable, v);
}

int ValidateHeader(const TAudioListHeader& h, std::int64_t fileSize, std::string* reason) {
    // Every failure returns -9. The reason is written only when the caller passed a pointer.
    auto fail = [&](std::string why) {
        if (reason) *reason = std::move(why);
        return -9;
    };
    if (h.Magic() != kMagic) return fail("wrong magic");
    const std::int32_t capacity = h.Capacity();
    if (capacity < 1 || capacity > kMaxCapacity) return fail("capacity outside 1..65536");
    const std::int32_t count = h.EntryCount();
    if (count < 0 || count > capacity) return fail("entry count outside 0..capacity");
    // isfinite rejects both NaN and infinity in any of the three sizes.
    if (!std::isfinite(h.MaxTotalSize()) || !std::isfinite(h.MaxClipSize()) ||
        !std::isfinite(h.TotalSize())) {
        return fail("a size is not a finite number");
    }
    struct Table {
        const char* name;
        std::uint32_t offset;
        std::int64_t recordSize;
    };
    Table tables[5] = {{"order table", h.OrderTableOffset(), 2},
                       {"id table", h.IdTableOffset(), kIdRecordSize},
                       {"clip table", h.ClipTableOffset(), kClipRecordSize},
                       {"info table", h.InfoTableOffset(), kInfoRecordSize},
                       {"description table", h.DescriptionTableOffset(), kDescriptionRecordSize}};
    for (const Table& t : tables) {
        // The end is computed in 64 bits. The largest table, 256 bytes times 65536 records, added
        // to any 32-bit offset cannot overflow. With capacity 100, a description table at 30000
        // ends at 55600, which must not exceed the file size.
        const std::int64_t end = static_cast<std::int64_t>(t.offset) + t.recordSize * capacity;
        if (t.offset < static_cast<std::uint32_t>(kHeaderSize))
            return fail(std::string(t.name) + " inside the header");
        if (end > fileSize) return fail(std::string(t.name) + " outside the file");
    }
    for (int i = 0; i < 5; ++i) {
        for (int j = i + 1; j < 5; ++j) {
            const std::int64_t a0 = tables[i].offset, a1 = a0 + tables[i].recordSize * capacity;
            const std::int64_t b0 = tables[j].offset, b1 = b0 + tables[j].recordSize * capacity;
            // Tables are half-open ranges, so two tables that merely touch (a1 == b0) pass. All
            // ten pairs of the five tables are compared.
            if (a0 < b1 && b0 < a1) {
                return fail(std::string(tables[i].name) + " overlaps the " + tables[j].name);
            }
        }
    }
    return 0;
}

int ValidateOrderTable(const std::uint16_t* order, std::int32_t count, std::int32_t capacity,
                       std::string* reason) {
    // std::max keeps a negative capacity from sizing the vector; the first slot then fails the
    // range test.
    std::vector<bool> seen(static_cast<size_t>(std::max(capacity, 0)), false);
    // A count of zero or less passes. A count above the capacity always fails, because that many
    // slots all below the capacity must repeat one.
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint16_t slot = order[i];
        if (slot >= capacity) {
            if (reason)
                *reason = "order table names slot " + std::to_string(slot) + " beyond the capacity";
            return -1;
        }
        if (seen[slot]) {
            if (reason) *reason = "order table names slot " + std::to_string(slot) + " twice";
            return -1;
        }
        seen[slot] = true;
    }
    return 0;
}

}  // namespace audiolist

// ---- The clip transfer object -----------------------------------------------

namespace {
unsigned char* Buffer(std::vector<unsigned char>& buf, size_t size) {
    // The buffer is reallocated, zero-filled, only when its size differs. One of the right size
    // keeps its bytes, including foreign bytes from a record read earlier.
    if (buf.size() != size) buf.assign(size, 0);
    return buf.data();
}
}  // namespace

const unsigned char* TAudioClipTransferObject::ToClipRecord() {
    using namespace audiolist;
    // Only the decoded fields are written. Clip bytes 59-63 stay as FromClipRecord copied them, or
    // zero for a fresh buffer. The returned pointer is valid until the buffer is next cleared or
    // resized.
    unsigned char* r = Buffer(clip_, kClipRecordSize);
    pw::PutI32(r + kClipLengthMs, LengthMs);
    pw::PutI32(r + kClipSampleRate, SampleRate);
    pw::PutU16(r + kClipChannels, Channels);
    pw::PutU16(r + kClipFlags, Flags);
    // A name longer than 45 characters is cut to 45.
    PutShortString(r + kClipName, kNameCapacity, Name);
    r[kClipFormatCode] = FormatCode;
    return r;
}

const unsigned char* TAudioClipTransferObject::ToInfoRecord() {
    using namespace audiolist;
    unsigned char* r = Buffer(info_, kInfoRecordSize);
    pw::PutF64(r + kInfoSize, Size);
    pw::PutF64(r + kInfoFiledDate, FiledDate);
    pw::PutF64(r + kInfoHoldUntil, HoldUntil);
    PutShortString(r + kInfoExtraText, kExtraTextCapacity, ExtraText);
    PutShortString(r + kInfoUserName, kUserNameCapacity, UserName);
    pw::PutI32(r + kInfoExtraValue, ExtraValue);
    return r;
}

const unsigned char* TAudioClipTransferObject::ToDescriptionRecord() {
    using namespace audiolist;
    unsigned char* r = Buffer(description_, kDescriptionRecordSize);
    PutShortString(r, kDescriptionCapacity, Description);
    return r;
}

void TAudioClipTransferObject::FromClipRecord(const unsigned char* record) {
    using namespace audiolist;
    // A null record resets the fields to the member defaults, FormatCode 2 included. The buffer is
    // left as it was.
    if (!record) {
        LengthMs = 0;
        SampleRate = 0;
        Channels = 0;
        Flags = 0;
        Name.clear();
        FormatCode = 2;
        return;
    }
    // The whole record is copied so that a later ToClipRecord writes the fields over the original
    // bytes.
    std::copy_n(record, kClipRecordSize, Buffer(clip_, kClipRecordSize));
    LengthMs = pw::GetI32(record + kClipLengthMs);
    SampleRate = pw::GetI32(record + kClipSampleRate);
    Channels = pw::GetU16(record + kClipChannels);
    Flags = pw::GetU16(record + kClipFlags);
    Name = GetShortString(record + kClipName, kNameCapacity);
    FormatCode = record[kClipFormatCode];
}

void TAudioClipTransferObject::FromInfoRecord(const unsigned char* record) {
    using namespace audiolist;
    if (!record) {
        Size = 0;
        FiledDate = 0;
        HoldUntil = 0;
        ExtraText.clear();
        UserName.clear();
        ExtraValue = 0;
        return;
    }
    // Likewise for info records, whose bytes 60-63 are not decoded.
    std::copy_n(record, kInfoRecordSize, Buffer(info_, kInfoRecordSize));
    Size = pw::GetF64(record + kInfoSize);
    FiledDate = pw::GetF64(record + kInfoFiledDate);
    HoldUntil = pw::GetF64(record + kInfoHoldUntil);
    ExtraText = GetShortString(record + kInfoExtraText, kExtraTextCapacity);
    UserName = GetShortString(record + kInfoUserName, kUserNameCapacity);
    ExtraValue = pw::GetI32(record + kInfoExtraValue);
}

void TAudioClipTransferObject::FromDescriptionRecord(const unsigned char* record) {
    using namespace audiolist;
    if (!record) {
        Description.clear();
        return;
    }
    std::copy_n(record, kDescriptionRecordSize, Buffer(description_, kDescriptionRecordSize));
    Description = GetShortString(record, kDescriptionCapacity);
}

void TAudioClipTransferObject::Clear() {
    // Unlike ZeroRecordBuffers, this also releases the buffers' memory.
    clip_.clear();
    clip_.shrink_to_fit();
    info_.clear();
    info_.shrink_to_fit();
    description_.clear();
    description_.shrink_to_fit();
    // Id is reset here because none of the From...Record methods sets it.
    Id = 0;
    FromClipRecord(nullptr);
    FromInfoRecord(nullptr);
    FromDescriptionRecord(nullptr);
}

// ---- Creating a list ------------------------------------------------------------

namespace audiolist {

void CreateEmptyAudioList(const std::string& path, const NewListOptions& o) {
    // All checks run before anything is written, so a bad option leaves no file behind.
    if (o.capacity < 1 || o.capacity > kMaxCapacity) {
        throw std::invalid_argument("capacity must be 1 to 65536");
    }
    // The negated comparisons also reject NaN, for which x >= 0 is false.
    if (!(o.maxTotalSize >= 0) || !(o.maxClipSize >= 0)) {
        throw std::invalid_argument("sizes must not be negative");
    }
    // A longer text would be silently cut by PutShortString, so it is refused instead.
    if (o.audioFolder.size() > static_cast<size_t>(kAudioFolderCapacity)) {
        throw std::invalid_argument("the audio folder text is longer than 255 characters");
    }
    const std::uint32_t cap = static_cast<std::uint32_t>(o.capacity);
    TAudioListHeader h;
    h.SetMagic(kMagic);
    h.SetCapacity(o.capacity);
    h.SetMaxTotalSize(o.maxTotalSize);
    h.SetMaxClipSize(o.maxClipSize);
    h.SetAudioFolder(o.audioFolder);
    // The tables follow the header in order: order, id, clip, info, description. Capacity 100
    // gives order 380-580, id 580-980, clip 980-7380, info 7380-13780, description 13780-39380,
    // and a 39380-byte file. At 65536 slots the total, 380 + 390 × 65536, still fits in 32 bits.
    std::uint32_t offset = kHeaderSize;
    h.SetOrderTableOffset(offset);
    offset += cap * 2;
    h.SetIdTableOffset(offset);
    offset += cap * kIdRecordSize;
    h.SetClipTableOffset(offset);
    offset += cap * kClipRecordSize;
    h.SetInfoTableOffset(offset);
    offset += cap * kInfoRecordSize;
    h.SetDescriptionTableOffset(offset);
    offset += cap * kDescriptionRecordSize;
    // Every byte not set above is zero, so the entry count, change count and total size start at
    // 0, as does every record.
    std::string bytes(offset, '\0');
    std::copy_n(h.Data(), kHeaderSize, bytes.begin());
    pw::WriteFileAtomically(path, bytes);
}

}  // namespace audiolist
