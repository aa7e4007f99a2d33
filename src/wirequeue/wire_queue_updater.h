#pragma once
// Writing wire queue files: laying out a new, empty queue, and appending items
// one at a time while dropping the oldest ones when the new item does not fit.
//
// Order of writes during an append: when items had to be dropped, the header
// that no longer lists them is written (and flushed) first; then the new item's
// ring runs and slot records; then a flush; then the header that lists it. So
// the header on disk never lists a slot or block that the append overwrites,
// and an append that fails or is cut off part-way leaves every item the header
// lists readable.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytestream.h"
#include "wirequeue/wire_queue_format.h"
#include "wirequeue/wire_store_stream.h"

// Result codes of the updater (0 is success).
namespace wirequeue {
constexpr int kNoStream = -1;          // no stream, or the queue is not open
constexpr int kNoBuffer = -2;          // allocating the creation's 8 KB buffer failed
constexpr int kWriteFailed = -3;       // a write failed
constexpr int kReadFailed = -4;        // re-reading the header (or a needed record) failed
constexpr int kSeekFailed = -5;        // a seek did not land where asked
constexpr int kTooLarge = -6;          // the file would be 2,147,483,631 bytes or larger
constexpr int kAborted = -7;           // stopped through the progress handler
constexpr int kNotAQueue = -9;         // the stream holds no valid queue
constexpr int kNoItem = -11;           // no item given
constexpr int kBodyTooLong = -12;      // the body does not fit the free part of the body ring
constexpr int kIndexTooLong = -13;     // the word index does not fit the free part of the index ring
constexpr int kNoFreeSlot = -14;       // every slot is taken
constexpr int kNothingToDrop = -15;    // there is no item left to drop
}  // namespace wirequeue

// A short description of a result code, for error messages of callers.
std::string WireQueueResultText(int code);

// Progress of CreateWireQueue: context, bytes written, total bytes, two
// arguments that are always 0, and an abort flag the handler may set.
using TWireQueueProgress = void (*)(void* context, std::int64_t done, std::int64_t total,
                                    std::int32_t reserved1, std::int32_t reserved2, bool& abort);

// Lays out a new, empty queue at the stream's current position (the caller
// passes an empty file). N below 100 becomes 100, B = N · (S div 512 + 1).
// Returns the bytes written (140 + 168·N + 768·B) or -6, -1, -2, -3, -5, -7.
std::int64_t CreateWireQueue(pw::ByteStream* stream, std::int32_t slotCount, std::int32_t maxItemSize,
                             TWireQueueProgress progress = nullptr, void* context = nullptr);

// Creates the queue file path (which must not exist) through a temporary file
// in the same folder that is flushed and renamed to path once complete, so a
// failed creation leaves no file behind and an existing file is never
// replaced. Returns the bytes written; throws pw::EFileError on any failure.
std::int64_t CreateWireQueueFile(const std::string& path, std::int32_t slotCount,
                                 std::int32_t maxItemSize, TWireQueueProgress progress = nullptr,
                                 void* context = nullptr);

class TWireStreamUpdater {
public:
    TWireStreamUpdater() = default;
    TWireStreamUpdater(const TWireStreamUpdater&) = delete;
    TWireStreamUpdater& operator=(const TWireStreamUpdater&) = delete;

    // Opens the store on the stream with window capacity 1: 0, -1, -9, -2.
    int Open(pw::ByteStream* stream);
    int Close();

    // 0 if the item fits now; else -11, -1, -14, -12 or -13, in that order.
    int CanAppend(TWireTransferObject* item);
    // 0, -12 or -13: whether the item could fit into the empty queue at all.
    int CanEverFit(TWireTransferObject* item);
    std::int64_t FreeBodyBytes() const;
    std::int64_t FreeIndexBytes() const;
    // Drops the oldest item in the header copy: 0, -1, -15, or -4 when its
    // extent record cannot be read or is out of range.
    int RemoveOldest();
    // Drops oldest items until the item fits: 0 or the first failing code.
    // An item that could never fit is refused (-12/-13) before anything is dropped.
    int MakeRoom(TWireTransferObject* item);
    // Appends the item, gives it its id and writes the header: 0 or a negative code.
    int Append(TWireTransferObject* item);

    // Whether Append flushes the stream between its steps (default true).
    void SetFlushBetweenSteps(bool on) { flush_ = on; }
    TWireStoreStream& Store() { return store_; }

private:
    int Barrier();

    TWireStoreStream store_;
    bool flush_ = true;
};

// Appends item to the queue file fileName (opened for reading and writing,
// never created). With stamp the item's date-time becomes now; a category or
// priority of 0 becomes '?'. True when the item was appended.
bool AppendToWireQueue(const std::string& fileName, TWireTransferObject* item, bool stamp);

// A one-line title: TAB, LF, CR and space are white space, a run of which
// becomes one space (dropped at the start); characters 33-255 are copied, other
// control characters dropped; stops once longer than 64 characters.
std::string WireQueueTitle(std::string_view text);
