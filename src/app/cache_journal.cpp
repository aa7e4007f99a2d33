/*
 * Writes and reads the cache journal. FormatJournalLine joins a record's fields with tabs behind
 * the magic word and ends the line with a CRC-32 of everything before its last tab, and
 * ParseJournalLine checks that CRC before it trusts any field. TCacheJournal opens its file lazily
 * on the first Append or Clear, and those writers go through its mutex one at a time. Read splits
 * the file on LF into intact records, a cut-off last line and damaged lines. SetAside closes the
 * descriptor and renames the file, so the next Append creates a fresh journal at the same path.
 */
#include "app/cache_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "app/record_fields.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

using recordfields::Number;
using recordfields::Parse;
using recordfields::SplitTabs;

// Every line starts with this word; a line without it is damaged.
constexpr std::string_view kMagic = "PWJ1";

// The common reflected CRC-32 (polynomial 0xEDB88320, start and final XOR all ones); the 256-entry
// table is built once, on the first call.
std::uint32_t Crc32(std::string_view data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Accepts exactly the nine letters used as TJournalStep values.
bool IsStep(char c) { return std::string_view("ASCPFNURQ").find(c) != std::string_view::npos; }

}  // namespace

// The field order must match the indexes ParseJournalLine reads: f[1] is the step, f[3] to f[8]
// are the numbers and f[9] is the name.
std::string FormatJournalLine(const TJournalRecord& r) {
    std::string line(kMagic);
    for (const std::string& field :
         {std::string(1, static_cast<char>(r.Step)), std::string(r.Audio ? "A" : "T"), Number(r.Size),
          Number(r.Attempts), Number(r.PostedDate), Number(r.PostedId), Number(r.Hash, 16), Number(r.When), r.Name}) {
        line += '\t';
        line += field;
    }
    // The CRC covers "PWJ1\t…\tname", the same span ParseJournalLine recomputes from the text
    // before the last tab.
    const std::uint32_t crc = Crc32(line);
    line += '\t';
    line += Number(crc, 16);
    line += '\n';
    return line;
}

bool ParseJournalLine(const std::string& line, TJournalRecord& r) {
    // The line comes without its LF. File names hold no tab, so the last tab always precedes the
    // checksum.
    const size_t lastTab = line.rfind('\t');
    if (lastTab == std::string::npos) return false;
    std::uint32_t crc = 0;
    if (!Parse(std::string_view(line).substr(lastTab + 1), crc, 16) ||
        crc != Crc32(std::string_view(line).substr(0, lastTab)))
        return false;
    // Magic, eight values and the name make ten fields; a name holding a tab would split further
    // and fail here.
    const std::vector<std::string_view> f = SplitTabs(std::string_view(line).substr(0, lastTab));
    if (f.size() != 10 || f[0] != kMagic || f[1].size() != 1 || !IsStep(f[1][0]) ||
        (f[2] != "T" && f[2] != "A") || f[9].empty())
        return false;
    // r is filled before the numbers are parsed, so on false it may hold partial values and must
    // not be used.
    r.Step = static_cast<TJournalStep>(f[1][0]);
    r.Audio = f[2] == "A";
    r.Name = std::string(f[9]);
    return Parse(f[3], r.Size) && Parse(f[4], r.Attempts) && Parse(f[5], r.PostedDate) && Parse(f[6], r.PostedId) &&
           Parse(f[7], r.Hash, 16) && Parse(f[8], r.When);
}

TCacheJournal::TCacheJournal(std::string path) : path_(std::move(path)) {}

TCacheJournal::~TCacheJournal() { Close(); }

void TCacheJournal::Close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Reads the whole file unlocked and numbers lines from 1. For "L1\nL2", L1 is parsed and L2,
// lacking its LF, only sets CutOff; an empty file gives no records.
TCacheJournal::TContents TCacheJournal::Read() const {
    TContents contents;
    if (!pw::FileExists(path_)) return contents;
    const std::string data = pw::ReadFileBytes(path_);
    int lineNumber = 0;
    size_t start = 0;
    while (start < data.size()) {
        ++lineNumber;
        const size_t lf = data.find('\n', start);
        const std::string line = data.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        start = lf == std::string::npos ? data.size() : lf + 1;
        if (lf == std::string::npos) {
            // A last line without its end: an append cut short by a crash or
            // a power cut (possibly zeros). Nothing was done on its strength.
            contents.CutOff = true;
            break;
        }
        TJournalRecord record;
        if (ParseJournalLine(line, record)) {
            contents.Records.push_back(std::move(record));
            continue;
        }
        // A whole line that is not an intact record: damage, wherever it is.
        if (contents.DamagedLine == 0) contents.DamagedLine = lineNumber;
        // The name is the field before the checksum; kept when still legible.
        const std::vector<std::string_view> f = SplitTabs(line);
        // A damaged line with the checksum still attached splits into at least 11 fields; its name
        // is kept only if it is still a usable file name.
        if (f.size() >= 11 && f[0] == kMagic && pw::IsSafeFileName(f[9])) contents.DamagedNames.emplace_back(f[9]);
    }
    return contents;
}

// Callers hold mutex_. With O_APPEND every write lands at the end, even after Clear truncates. The
// folder is synced on each open, not only when the file is created.
void TCacheJournal::OpenForAppend() {
    if (fd_ >= 0) return;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw pw::EFileError("Cannot open file \"" + path_ + "\". " + pw::SystemErrorText(errno));
    // A journal just made must keep its name through a power cut.
    pw::SyncFolder(pw::ExtractFilePath(path_));
}

// The line is formatted outside the lock, so only the write is serialised. The loop resumes after
// partial writes and retries on EINTR.
void TCacheJournal::Append(const TJournalRecord& record, bool sync) {
    const std::string line = FormatJournalLine(record);
    std::lock_guard lock(mutex_);
    OpenForAppend();
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw pw::EFileError("Cannot write file \"" + path_ + "\". " + pw::SystemErrorText(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (sync && ::fdatasync(fd_) != 0)
        throw pw::EFileError("Cannot write file \"" + path_ + "\". " + pw::SystemErrorText(errno));
}

// Truncates through the append descriptor and fsyncs it, so later appends start an empty file.
void TCacheJournal::Clear() {
    std::lock_guard lock(mutex_);
    OpenForAppend();
    if (::ftruncate(fd_, 0) != 0 || ::fsync(fd_) != 0)
        throw pw::EFileError("Cannot write file \"" + path_ + "\". " + pw::SystemErrorText(errno));
}

// Builds the new name as the path without its extension, then ".damaged-", the stamp and the
// extension. With fd_ at -1, the next Append creates a new file at path_; after a failed rename it
// reopens the old one.
std::string TCacheJournal::SetAside(const std::string& stamp) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const std::string aside = pw::ChangeFileExt(path_, "") + ".damaged-" + stamp + pw::ExtractFileExt(path_);
    if (!pw::RenameFile(path_, aside)) return std::string();
    pw::SyncFolder(pw::ExtractFilePath(path_));
    return aside;
}
