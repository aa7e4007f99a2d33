#pragma once
// Helpers shared by the audio list tests: a fresh list in a temporary folder,
// raw access to its bytes, and a file stream whose writes can be made to fail.

#include <cstdint>
#include <string>

#include "audio/audio_list_file.h"
#include "audio/audio_list_updater.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

namespace audiotest {

inline std::string MakeList(const pwtest::TempDir& dir, std::int32_t capacity = 8,
                            double maxTotal = 1e9, double maxClip = 1e8,
                            const std::string& folder = "", const char* name = "List.nal") {
    audiolist::NewListOptions o;
    o.capacity = capacity;
    o.maxTotalSize = maxTotal;
    o.maxClipSize = maxClip;
    o.audioFolder = folder;
    const std::string path = dir.file(name);
    audiolist::CreateEmptyAudioList(path, o);
    return path;
}

inline audiolist::TAudioListHeader HeaderOf(const std::string& bytes) {
    audiolist::TAudioListHeader h;
    std::copy_n(reinterpret_cast<const unsigned char*>(bytes.data()), audiolist::kHeaderSize,
                h.Data());
    return h;
}

// Writes bytes into the file at offset (the file keeps its size otherwise).
inline void Patch(const std::string& path, std::int64_t offset, const std::string& bytes) {
    pw::FileStream fs(path, pw::FileOpenMode::ReadWrite);
    fs.Seek(offset, pw::SeekOrigin::Beginning);
    fs.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

inline std::string U32(std::uint32_t v) {
    std::string s(4, '\0');
    pw::PutU32(s.data(), v);
    return s;
}
inline std::string F64(double v) {
    std::string s(8, '\0');
    pw::PutF64(s.data(), v);
    return s;
}

// A list file stream whose writes fail once a given number of writes succeeded.
class FailingStream : public pw::FileStream {
public:
    FailingStream(const std::string& path, int writesBeforeFailure)
        : pw::FileStream(path, pw::FileOpenMode::ReadWrite), left_(writesBeforeFailure) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (left_ == 0) return 0;
        if (left_ > 0) --left_;
        return pw::FileStream::Write(buffer, count);
    }
    int left_;
};

// An updater on a list with this program's lock, opened on its own file stream.
struct OpenList {
    explicit OpenList(const std::string& path) : file(path, pw::FileOpenMode::ReadWrite) {
        updater.OnLock = FileRangeLockCallback();
        rc = updater.Open(&file, path);
    }
    ~OpenList() { updater.Close(); }
    pw::FileStream file;
    TAudioListUpdater updater;
    int rc = 0;
};

inline TAudioClipTransferObject NewClip(const std::string& name, double size,
                                        std::uint16_t flags = 0) {
    TAudioClipTransferObject c;
    c.Name = name;
    c.Size = size;
    c.Flags = flags;
    c.FormatCode = audiolist::kFormatWave;
    c.SampleRate = 22050;
    c.Channels = 1;
    c.UserName = "desk";
    c.Description = name + ".mp2";
    return c;
}

}  // namespace audiotest
