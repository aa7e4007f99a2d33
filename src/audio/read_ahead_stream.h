#pragma once
// TReadAheadStream: reads a source stream on a thread of its own, ahead of
// the reader, so that decoding runs while the reader converts, plots and
// writes what came before. The bytes and their order are the source's; every
// Read delivers the count asked for unless the source has ended, as the
// decoding streams do. The source is read in blocks through a fixed ring of
// buffers allocated once: memory stays the same whatever the source's length.
//
// A failure of the source (an exception from its Read) is kept and raised by
// Read on the reader's thread, after every byte read before it was delivered,
// with the same type and message. The thread starts when the stream is made
// and is stopped and joined by the destructor, also half way through; the
// source must outlive the stream and must not be used by anyone else
// meanwhile. Size is the source's, taken once when the stream is made.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bytestream.h"

class TReadAheadStream : public pw::ByteStream {
public:
    static constexpr std::int64_t kDefaultBlockSize = 256 * 1024;
    static constexpr int kDefaultBlocks = 32;

    TReadAheadStream(pw::ByteStream* source, std::int64_t blockSize = kDefaultBlockSize,
                     int blocks = kDefaultBlocks);
    // Stops the thread (it finishes the source read in progress) and joins it.
    ~TReadAheadStream() override;
    TReadAheadStream(const TReadAheadStream&) = delete;
    TReadAheadStream& operator=(const TReadAheadStream&) = delete;

    // Up to count bytes, fewer only at the end; 0 after it. Raises the
    // source's failure once the bytes before it are delivered.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // The next bytes where they lie in the ring, at most max of them: data
    // points at them until the next Borrow or Read. 0 at the end, where the
    // source's failure is raised as by Read. Saves the reader a copy.
    std::int64_t Borrow(const unsigned char*& data, std::int64_t max);
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Never moves: 0 from the beginning, Size from the end, else the bytes delivered.
    std::int64_t Seek(std::int64_t offset, pw::SeekOrigin origin) override;
    std::int64_t Size() override { return size_; }

private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        std::int64_t fill = 0;
    };
    void Run();
    // The next block the source filled, waiting for it; null at the end.
    Block* NextFull();
    // Raises the source's failure, if it failed.
    void RaiseFailure();
    void Release(Block* block);

    pw::ByteStream* source_;
    const std::int64_t size_;
    const std::int64_t blockSize_;
    std::vector<Block> ring_;

    // Each side is woken only when a quarter of the ring is ready for it (or
    // at the end): a wake-up per block made the two threads take turns on one
    // processor rather than run side by side.
    const std::size_t wakeBatch_;

    std::mutex lock_;
    std::condition_variable dataReady_;  // the reader waits on it
    std::condition_variable roomReady_;  // the thread waits on it
    std::size_t filled_ = 0;    // blocks the thread filled, in total
    std::size_t consumed_ = 0;  // blocks the reader gave back, in total
    bool readerWaiting_ = false;
    bool threadWaiting_ = false;
    bool ended_ = false;  // the source has no more bytes (or failed)
    bool stop_ = false;
    std::exception_ptr failure_;

    // The reader's side, used by its thread only.
    Block* current_ = nullptr;
    std::int64_t currentAt_ = 0;
    std::int64_t delivered_ = 0;

    std::thread thread_;  // last: starts when everything above is ready
};
