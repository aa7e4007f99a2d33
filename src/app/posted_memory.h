#pragma once
// TPostedMemory: what was posted or filed, or left unconfirmed, by file name,
// size and content, for a number of days. A cached file that leaves the cache
// and comes back unchanged within that time is recognised and not posted or
// filed again; a file changed under the same name is new. It also outlives a
// list file deleted by hand.
//
// It lives in memory as a hash map (a look-up per new cache entry) and on
// disk in one file beside the lists, rewritten whole when the lists are
// written; between two writes the cache journal holds what it learned.
//
// File: the line "Plumwire posted files 1", then one line per file, fields
// separated by one tab: list ("T" or "A"), size, content hash (hex), when
// remembered, attempts, posted date, posted id, name.

#include <cstdint>
#include <string>
#include <unordered_map>

struct TRememberedFile {
    std::string Name;
    std::int64_t Size = 0;
    std::uint64_t Hash = 0;
    double When = 0;  // when the outcome was recorded
    std::int32_t Attempts = 0;
    double PostedDate = 0;  // 0 for an unconfirmed story
    std::int32_t PostedId = 0;
};

// The content hash the memory compares (FNV-1a, 64 bits); 0 when the file
// cannot be read.
std::uint64_t FileContentHash(const std::string& path);

class TPostedMemory {
public:
    // Replaces the memory with the file's (a missing file: empty). Lines that
    // cannot be read are skipped; false when the file exists but cannot be read.
    bool Load(const std::string& path);
    // Writes the memory whole, first dropping what is older than days before now.
    void Save(const std::string& path, double now, double days);

    void Remember(bool audio, const TRememberedFile& file);
    // The remembered file of that name (letter case ignored), or nullptr.
    const TRememberedFile* Find(bool audio, const std::string& name) const;
    void Clear() { files_.clear(); }
    size_t Count() const { return files_.size(); }

private:
    static std::string Key(bool audio, const std::string& name);
    std::unordered_map<std::string, TRememberedFile> files_;
};
