/*
 * Keeps the memory of posted files in a hash map keyed by list letter plus upper-cased name, and
 * loads and saves it as a tab-separated text file. Load replaces the map from the file and skips
 * lines it cannot parse. Save erases entries older than the given days from the map itself, then
 * writes the rest atomically. FileContentHash supplies the hash stored in each entry.
 */
#include "app/posted_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "app/record_fields.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {

constexpr std::string_view kHeader = "Plumwire posted files 1";

using recordfields::Number;
using recordfields::Parse;

}  // namespace

std::uint64_t FileContentHash(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // The offset basis starts the hash; each byte is XORed in and the hash is multiplied by the
    // 64-bit prime.
    std::uint64_t hash = 1469598103934665603ull;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            return 0;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            hash ^= static_cast<unsigned char>(buf[i]);
            hash *= 1099511628211ull;
        }
    }
    ::close(fd);
    // A real hash of 0 becomes 1 so that it never reads as unknown; an unopenable or unreadable
    // file returns 0.
    return hash == 0 ? 1 : hash;  // 0 means "unknown"
}

std::string TPostedMemory::Key(bool audio, const std::string& name) {
    // The "T" or "A" prefix keeps a text and an audio file of the same name apart, and
    // upper-casing makes "a.txt" and "A.TXT" one entry.
    return (audio ? "A" : "T") + pw::AnsiUpperCase(name);
}

void TPostedMemory::Remember(bool audio, const TRememberedFile& file) { files_[Key(audio, file.Name)] = file; }

const TRememberedFile* TPostedMemory::Find(bool audio, const std::string& name) const {
    const auto it = files_.find(Key(audio, name));
    return it == files_.end() ? nullptr : &it->second;
}

bool TPostedMemory::Load(const std::string& path) {
    files_.clear();
    if (!pw::FileExists(path)) return true;
    std::string data;
    try {
        data = pw::ReadFileBytes(path);
    } catch (const std::exception&) {
        return false;
    }
    size_t start = 0;
    bool first = true;
    while (start < data.size()) {
        const size_t lf = data.find('\n', start);
        // A last line without "\n" is ignored, so a file cut off mid-write loses only that line.
        if (lf == std::string::npos) break;  // a line without its end is not whole
        const std::string_view line(data.data() + start, lf - start);
        start = lf + 1;
        if (first) {
            first = false;
            // The header must be the first line; any other first line returns false and leaves the
            // map empty.
            if (line == kHeader) continue;
            return false;
        }
        const std::vector<std::string_view> f = recordfields::SplitTabs(line);
        TRememberedFile file;
        // The hash is parsed in base 16. A line with the wrong field count, an unknown list
        // letter, a bad number or an unsafe name is skipped.
        if (f.size() != 8 || (f[0] != "T" && f[0] != "A") || !Parse(f[1], file.Size) || !Parse(f[2], file.Hash, 16) ||
            !Parse(f[3], file.When) || !Parse(f[4], file.Attempts) || !Parse(f[5], file.PostedDate) ||
            !Parse(f[6], file.PostedId) || !pw::IsSafeFileName(f[7]))
            continue;
        file.Name = std::string(f[7]);
        // A later line with the same key replaces an earlier one.
        Remember(f[0] == "A", file);
    }
    return true;
}

void TPostedMemory::Save(const std::string& path, double now, double days) {
    std::string text(kHeader);
    text += '\n';
    for (auto it = files_.begin(); it != files_.end();) {
        // now, days and When share one unit: with days 30, an entry remembered more than 30 before
        // now is erased from the map, not only left out of the file.
        if (it->second.When < now - days) {
            it = files_.erase(it);
            continue;
        }
        const TRememberedFile& f = it->second;
        // The key's first character is the list letter, written back as the first field.
        text += it->first.substr(0, 1) + '\t' + Number(f.Size) + '\t' + Number(f.Hash, 16) + '\t' + Number(f.When) +
                '\t' + Number(f.Attempts) + '\t' + Number(f.PostedDate) + '\t' + Number(f.PostedId) + '\t' + f.Name +
                '\n';
        ++it;
    }
    pw::WriteFileAtomically(path, text);
}
