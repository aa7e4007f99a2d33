/*
 * A producer thread (Run) and the reader share a ring of blocks through two counters that only
 * grow, filled_ and consumed_, both guarded by lock_. A block's slot is its count modulo the ring
 * size, and filled_ minus consumed_ is the number of full blocks waiting. Run waits on roomReady_
 * for a free slot, fills it from the source without holding the lock, and then publishes it. Read
 * and Borrow take full blocks through NextFull, which waits on dataReady_, and give them back with
 * Release. Each side records when it is waiting, so the other side notifies only then.
 */
#include "audio/read_ahead_stream.h"

#include <algorithm>
#include <cstring>

// A blockSize below 1 becomes 1 and fewer than 2 blocks become 2. wakeBatch_ is a quarter of the
// ring, at least 1: 32 blocks give 8, and 2 blocks give 1.
TReadAheadStream::TReadAheadStream(pw::ByteStream* source, std::int64_t blockSize, int blocks)
    : source_(source),
      size_(source ? source->Size() : 0),
      blockSize_(std::max<std::int64_t>(blockSize, 1)),
      ring_(static_cast<std::size_t>(std::max(blocks, 2))),
      wakeBatch_(std::max<std::size_t>(1, ring_.size() / 4)) {
    for (Block& b : ring_) b.bytes.reset(new unsigned char[static_cast<std::size_t>(blockSize_)]);
    // With no source the stream is ended from the start and no thread runs, so NextFull returns
    // null and Read returns 0.
    if (!source_) {
        ended_ = true;
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

TReadAheadStream::~TReadAheadStream() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // stop_ is set under the lock so that a waiter's predicate sees it. Both sides are then
        // woken so that neither stays blocked.
        stop_ = true;
    }
    roomReady_.notify_all();
    dataReady_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TReadAheadStream::Run() {
    for (;;) {
        Block* block = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            threadWaiting_ = true;
            // A slot is free while fewer than ring-size blocks are full. With a ring of 32, filled
            // 40 and consumed 10 leave 30 full, and slot 40 % 32 = 8 is free.
            roomReady_.wait(guard, [&] { return stop_ || filled_ - consumed_ < ring_.size(); });
            threadWaiting_ = false;
            if (stop_) return;
            block = &ring_[filled_ % ring_.size()];
        }
        // The source is read without the lock: the reader meanwhile takes
        // the blocks filled before this one.
        std::int64_t got = 0;
        bool end = false;
        std::exception_ptr failure;
        try {
            // A block is filled completely unless the source ends or throws, so only the last
            // block can hold fewer than blockSize_ bytes.
            while (got < blockSize_) {
                const std::int64_t n = source_->Read(block->bytes.get() + got, blockSize_ - got);
                if (n <= 0) {
                    end = true;
                    break;
                }
                got += n;
            }
        } catch (...) {
            failure = std::current_exception();
            end = true;
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            block->fill = got;
            // An empty final read publishes no block. A partial one is counted, and its fill says
            // how many bytes it holds.
            if (got > 0) ++filled_;
            if (end) {
                ended_ = true;
                failure_ = failure;
            }
            wake = readerWaiting_ && (end || filled_ - consumed_ >= wakeBatch_);
        }
        if (wake) dataReady_.notify_one();
        if (end) return;
    }
}

TReadAheadStream::Block* TReadAheadStream::NextFull() {
    std::unique_lock<std::mutex> guard(lock_);
    readerWaiting_ = true;
    dataReady_.wait(guard, [&] { return filled_ > consumed_ || ended_ || stop_; });
    readerWaiting_ = false;
    // Queued blocks are returned before the end is reported, so every block read before an end or
    // a failure is delivered.
    if (filled_ > consumed_) return &ring_[consumed_ % ring_.size()];
    return nullptr;
}

void TReadAheadStream::Release(Block* block) {
    block->fill = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++consumed_;
        // The thread is woken once wakeBatch_ slots are free. With a ring of 32 this needs 32 -
        // (filled - consumed) >= 8.
        wake = threadWaiting_ && ring_.size() - (filled_ - consumed_) >= wakeBatch_;
    }
    if (wake) roomReady_.notify_one();
}

std::int64_t TReadAheadStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        if (!current_) {
            current_ = NextFull();
            currentAt_ = 0;
            if (!current_) {
                // The end. A failure of the source is raised once the bytes
                // before it have been handed over.
                if (done == 0) RaiseFailure();
                break;
            }
        }
        const std::int64_t n = std::min(count - done, current_->fill - currentAt_);
        std::memcpy(out + done, current_->bytes.get() + currentAt_, static_cast<std::size_t>(n));
        done += n;
        currentAt_ += n;
        if (currentAt_ == current_->fill) {
            Release(current_);
            current_ = nullptr;
        }
    }
    delivered_ += done;
    return done;
}

void TReadAheadStream::RaiseFailure() {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> guard(lock_);
        failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
}

std::int64_t TReadAheadStream::Borrow(const unsigned char*& data, std::int64_t max) {
    data = nullptr;
    if (current_ && currentAt_ == current_->fill) {  // the bytes lent last time are done with
        Release(current_);
        current_ = nullptr;
    }
    if (max <= 0) return 0;
    if (!current_) {
        current_ = NextFull();
        currentAt_ = 0;
        if (!current_) {
            RaiseFailure();
            return 0;
        }
    }
    // Borrow lends at most the rest of one block. Asking for 256 KiB with 100 bytes left in the
    // block returns 100, and the block is released on the next call.
    const std::int64_t n = std::min(max, current_->fill - currentAt_);
    data = current_->bytes.get() + currentAt_;
    currentAt_ += n;
    delivered_ += n;
    return n;
}

std::int64_t TReadAheadStream::Seek(std::int64_t offset, pw::SeekOrigin origin) {
    if (offset == 0 && origin == pw::SeekOrigin::Beginning) return 0;
    if (offset == 0 && origin == pw::SeekOrigin::End) return Size();
    return delivered_;
}
