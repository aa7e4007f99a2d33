#pragma once
// Helpers for the wire queue tests: a queue file in a temporary folder, raw
// field access on the file's bytes (so layout checks do not go through the
// code under test), and a stream that fails on command.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bytestream.h"
#include "support/temp_dir.h"
#include "wirequeue/wire_queue_format.h"
#include "wirequeue/wire_queue_updater.h"

namespace wqtest {

inline std::int32_t I32At(const std::string& bytes, size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes.at(offset + i));
    return static_cast<std::int32_t>(v);
}
inline std::uint16_t U16At(const std::string& bytes, size_t offset) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(offset)) |
                                      static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8);
}
inline double F64At(const std::string& bytes, size_t offset) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes.at(offset + i));
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}
inline void PutI32At(std::string& bytes, size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// Where the creation routine puts each table of a queue with n slots and b blocks.
struct Layout {
    std::int64_t n, b;
    std::int64_t ids() const { return 140; }
    std::int64_t info() const { return 140 + 4 * n; }
    std::int64_t text() const { return 140 + 16 * n; }
    std::int64_t extent() const { return 140 + 144 * n; }
    std::int64_t indexRing() const { return 140 + 168 * n; }
    std::int64_t bodyRing() const { return 140 + 168 * n + 256 * b; }
    std::int64_t size() const { return 140 + 168 * n + 768 * b; }
};

// A queue file made by CreateWireQueue in a temporary folder.
struct QueueFile {
    pwtest::TempDir dir;
    std::string path;
    Layout layout;

    explicit QueueFile(std::int32_t slots = 100, std::int32_t maxItemSize = 0) {
        path = dir.file("queue.logfile");
        pw::FileStream f(path, pw::FileOpenMode::CreateNew);
        const std::int32_t n = slots < 100 ? 100 : slots;
        layout = Layout{n, std::int64_t(n) * (maxItemSize / 512 + 1)};
        if (CreateWireQueue(&f, slots, maxItemSize) != layout.size()) throw std::runtime_error("create failed");
    }
    std::string Bytes() const { return dir.read("queue.logfile"); }
};

// An item with the given body, keywords and date-time.
inline TWireTransferObject Item(std::string body, std::string keywords = "K", double when = 45000.5,
                                char category = 'A', char priority = '1') {
    TWireTransferObject item;
    item.SetBody(body);
    item.SetKeyWords(keywords);
    item.SetSource("SRC");
    item.SetVersion("V1");
    item.DateTime = when;
    item.Category = static_cast<std::uint8_t>(category);
    item.Priority = static_cast<std::uint8_t>(priority);
    return item;
}

// Appends through an updater on a fresh stream; returns the result code.
inline int AppendDirect(const std::string& path, TWireTransferObject& item) {
    pw::FileStream f(path, pw::FileOpenMode::ReadWrite);
    TWireStreamUpdater u;
    if (int rc = u.Open(&f); rc != 0) return rc;
    u.SetFlushBetweenSteps(false);
    return u.Append(&item);
}

// A stream over another that fails from the failAt-th write (1-based) on, or
// its flushes from the failFlushAt-th on. How it fails: nothing written, half
// of the bytes written, or an exception.
class FaultyStream : public pw::ByteStream {
public:
    enum Mode { Nothing, Half, Throw };
    FaultyStream(pw::ByteStream& inner, int failAt, Mode mode = Nothing, int failFlushAt = 0)
        : inner_(inner), failAt_(failAt), mode_(mode), failFlushAt_(failFlushAt) {}

    std::int64_t Read(void* b, std::int64_t n) override { return inner_.Read(b, n); }
    std::int64_t Write(const void* b, std::int64_t n) override {
        ++writes_;
        if (failAt_ <= 0 || writes_ < failAt_) return inner_.Write(b, n);
        failed_ = true;
        switch (mode_) {
            case Nothing: return 0;
            case Half:
                // The 140-byte header at offset 0 goes in one write inside one
                // sector and page, which a crash does not tear: it fails whole.
                if (inner_.Position() == 0) return 0;
                return inner_.Write(b, n / 2);
            case Throw: throw std::runtime_error("injected write failure");
        }
        return 0;
    }
    std::int64_t Seek(std::int64_t o, pw::SeekOrigin origin) override { return inner_.Seek(o, origin); }
    std::int64_t Size() override { return inner_.Size(); }
    std::int64_t Position() override { return inner_.Position(); }
    bool Flush() override {
        ++flushes_;
        if (failFlushAt_ > 0 && flushes_ >= failFlushAt_) {
            failed_ = true;
            return false;
        }
        return inner_.Flush();
    }
    int Writes() const { return writes_; }
    int Flushes() const { return flushes_; }
    bool Failed() const { return failed_; }

private:
    pw::ByteStream& inner_;
    int failAt_;
    Mode mode_;
    int failFlushAt_;
    int writes_ = 0;
    int flushes_ = 0;
    bool failed_ = false;
};

}  // namespace wqtest
