/*
 * Checks TReadAheadStream, which reads its source on a thread of its own into a ring of fixed-size
 * blocks while the caller takes bytes out with Read or Borrow. A scripted source caps each read,
 * can throw after a byte count, and counts its calls. This lets the tests check order and
 * completeness over many block, ring and read sizes, and that every read is full up to the end. It
 * also covers the source's exception coming back after the bytes before it, read-ahead bounded by
 * the ring, and prompt joining of the thread on destruction.
 */
#include "audio/read_ahead_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio_stream_fixture.h"
#include "platform/bytestream.h"

using audiotest::ReadAll;

namespace {

// Bytes 0, 1, 2, ... (mod 251, so that a block boundary shifted by a byte shows).
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// A source that hands out at most `piece` bytes a read, can fail after a
// number of bytes, and counts its reads (from the reading thread).
class ScriptedSource : public pw::ByteStream {
public:
    ScriptedSource(std::string bytes, std::int64_t piece, std::int64_t failAfter = -1)
        : bytes_(std::move(bytes)), piece_(piece), failAfter_(failAfter) {}
    // Each call serves min(count, piece, bytes left), also cut at failAfter so the bytes before
    // the failure are delivered exactly; the call after that throws.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        // Counted before any early exit, so the throwing call and end-of-data calls count too.
        ++reads;
        if (failAfter_ >= 0 && at_ >= failAfter_) throw std::out_of_range("Simulated decoder failure");
        std::int64_t n = std::min({count, piece_, static_cast<std::int64_t>(bytes_.size()) - at_});
        if (failAfter_ >= 0) n = std::min(n, failAfter_ - at_);
        // Returning 0 marks the end of the source.
        if (n <= 0) return 0;
        std::memcpy(buffer, bytes_.data() + at_, static_cast<std::size_t>(n));
        at_ += n;
        // The delay comes after the bytes are handed over, keeping the reading thread inside the
        // source for a while on each call.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Ignores its arguments and reports the source's own position.
    std::int64_t Seek(std::int64_t, pw::SeekOrigin) override { return at_; }
    // The tests check that the stream reports this fixed size unchanged.
    std::int64_t Size() override { return 777; }

    // Atomic because the read-ahead thread increments it while the test thread polls it.
    std::atomic<int> reads{0};
    std::chrono::milliseconds delay{0};

private:
    std::string bytes_;
    std::int64_t piece_;
    std::int64_t failAfter_;
    std::int64_t at_ = 0;
};

}  // namespace

TEST(ReadAheadStream, DeliversTheSourceBytesInOrderWhateverTheSizes) {
    // Covers empty and one-byte sources, lengths one byte past a block, reads far smaller or
    // larger than a block, sources giving 1 or 333 bytes a read, and blocks larger than the
    // source's pieces.
    const struct {
        std::size_t length;
        std::int64_t piece;      // the source's largest read
        std::int64_t block;      // the ring's block size
        int blocks;
        std::int64_t readSize;   // the reader's
    } cases[] = {
        {0, 4096, 1024, 2, 100},          {1, 4096, 1024, 2, 100},
        {1024, 4096, 1024, 2, 1024},      {1025, 4096, 1024, 2, 1024},
        {100000, 4096, 1024, 2, 7},       {100000, 333, 1000, 3, 32768},
        {100000, 1, 64, 2, 65},           {1 << 20, 65536, 65536, 4, 44100},
        {300001, 100000, 262144, 4, 262144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, blocks of " + std::to_string(c.block) +
                     ", reads of " + std::to_string(c.readSize));
        const std::string bytes = Pattern(c.length);
        ScriptedSource source(bytes, c.piece);
        TReadAheadStream stream(&source, c.block, c.blocks);
        EXPECT_EQ(stream.Size(), 777);
        EXPECT_EQ(ReadAll(stream, c.readSize), bytes);
        char b[4];
        EXPECT_EQ(stream.Read(b, sizeof b), 0);  // and stays at the end
        // The position reported afterwards equals the number of bytes delivered.
        EXPECT_EQ(stream.Seek(0, pw::SeekOrigin::Current), static_cast<std::int64_t>(c.length));
    }
}

TEST(ReadAheadStream, EveryReadIsFullUntilTheEnd) {
    // The reader may rely on full reads, as it does on the decoding streams.
    const std::string bytes = Pattern(50000);
    // Pieces of 300 never fill a 1000-byte block in one read, and the 2000-byte ring is smaller
    // than one 4096-byte read, so Read must keep waiting for refills.
    ScriptedSource source(bytes, 300);
    TReadAheadStream stream(&source, 1000, 2);
    std::string block(4096, '\0');
    std::int64_t total = 0;
    for (std::int64_t n; (n = stream.Read(block.data(), 4096)) > 0; total += n) {
        // Only the last read may be short: 50000 = 12 × 4096 + 848.
        if (total + 4096 <= 50000) {
            EXPECT_EQ(n, 4096) << "at " << total;
        }
    }
    EXPECT_EQ(total, 50000);
}

TEST(ReadAheadStream, ASourceFailureIsRaisedAfterTheBytesBeforeIt) {
    // Failure points around the 1000-byte blocks: before the first byte, one byte in, just before,
    // at and just after a boundary, and deep in the data.
    for (const std::int64_t failAfter : {0, 1, 999, 1000, 1001, 25000}) {
        SCOPED_TRACE(failAfter);
        const std::string bytes = Pattern(60000);
        ScriptedSource source(bytes, 700, failAfter);
        TReadAheadStream stream(&source, 1000, 3);
        std::string got, block(3000, '\0');
        std::string message;
        try {
            for (std::int64_t n; (n = stream.Read(block.data(), 3000)) > 0;)
                got.append(block.data(), static_cast<std::size_t>(n));
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {  // the source's own type
            message = e.what();
        }
        EXPECT_EQ(message, "Simulated decoder failure");
        // Exactly the bytes before the failure, none lost or repeated.
        EXPECT_EQ(got, bytes.substr(0, static_cast<std::size_t>(failAfter)));
        // A later read raises it again rather than reporting a clean end.
        EXPECT_THROW(stream.Read(block.data(), 10), std::out_of_range);
    }
}

TEST(ReadAheadStream, ReadsAheadOnlyAsFarAsTheRingHolds) {
    const std::string bytes = Pattern(1 << 20);
    // Source pieces match the 1000-byte blocks, so each source read fills one block.
    ScriptedSource source(bytes, 1000);
    TReadAheadStream stream(&source, 1000, 4);
    // Nothing is read by the reader: the thread stops after four blocks.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Poll with a 5-second deadline, then wait 20 ms more so that a thread reading past the ring
    // would show in the count.
    while (source.reads < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(source.reads, 4);
    char b[1500];
    EXPECT_EQ(stream.Read(b, sizeof b), 1500);  // frees one block: one more is read
    while (source.reads < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(source.reads, 5);
}

TEST(ReadAheadStream, DestroyedHalfWayItStopsAndJoins) {
    // With the ring full, while the source is being read, and at once.
    for (const int readBlocks : {0, 1, 3, 40}) {
        SCOPED_TRACE(readBlocks);
        const std::string bytes = Pattern(1 << 20);
        // Pieces of 512 take two source reads per 1024-byte block.
        ScriptedSource source(bytes, 512);
        // Only the 40-block case slows the source, so the destructor tends to meet the thread
        // inside a source read; 40 blocks through a ring of 2 keep it busy.
        source.delay = std::chrono::milliseconds(readBlocks == 40 ? 1 : 0);
        const auto start = std::chrono::steady_clock::now();
        {
            TReadAheadStream stream(&source, 1024, 2);
            char b[1024];
            for (int i = 0; i < readBlocks; ++i) ASSERT_EQ(stream.Read(b, sizeof b), 1024);
        }
        // The thread could only raise the count after this if it outlived the destructor.
        const int readsAtEnd = source.reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(source.reads, readsAtEnd);  // the thread is gone
        // Joining must not hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(ReadAheadStream, BorrowedBytesAreTheSourcesAndMixWithReads) {
    const std::string bytes = Pattern(200001);
    // Limits below, at and above the 1000-byte block, up to more than the whole source.
    for (const std::int64_t max : {1, 999, 1000, 4096, 1 << 20}) {
        SCOPED_TRACE(max);
        ScriptedSource source(bytes, 777);
        TReadAheadStream stream(&source, 1000, 4);
        std::string got, copy(333, '\0');
        // Two Borrows, then one copying Read of 333 bytes, so each kind of call starts where the
        // other left off mid-block.
        for (int i = 0;; ++i) {
            if (i % 3 == 2) {  // every third time a copying read
                const std::int64_t n = stream.Read(copy.data(), 333);
                if (n <= 0) break;
                got.append(copy.data(), static_cast<std::size_t>(n));
                continue;
            }
            const unsigned char* data = nullptr;
            // Borrow points data at up to max of the next bytes and returns their count; the test
            // copies them before the next call.
            const std::int64_t n = stream.Borrow(data, max);
            if (n <= 0) break;
            ASSERT_LE(n, max);
            got.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, bytes);
        EXPECT_EQ(stream.Seek(0, pw::SeekOrigin::Current), 200001);
    }
    // A failure of the source comes through Borrow too, after the bytes before it.
    ScriptedSource failing(bytes, 700, 2500);
    TReadAheadStream stream(&failing, 1000, 3);
    std::string got;
    try {
        const unsigned char* data = nullptr;
        for (std::int64_t n; (n = stream.Borrow(data, 600)) > 0;)
            got.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Simulated decoder failure");
    }
    EXPECT_EQ(got, bytes.substr(0, 2500));
}

TEST(ReadAheadStream, WithoutASourceItIsEmpty) {
    // With no source, Read returns 0 at once and Size is 0.
    TReadAheadStream stream(nullptr);
    char b[8];
    EXPECT_EQ(stream.Read(b, sizeof b), 0);
    EXPECT_EQ(stream.Size(), 0);
}
