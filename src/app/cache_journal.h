#pragma once
// TCacheJournal: the append-only record of what happened to the cache lists'
// entries since the lists were last written whole. Every step (an attempt
// begun, a story about to be committed, an outcome) is one line, synced to
// disk before the caller goes on, so recording costs the same however long
// the lists are. The lists are rewritten ("folded") at the end of a run and at
// exit, and the journal is then emptied.
//
// A record states the entry's values after the step, not a change, so that
// replaying a record twice (a fold cut short before the journal was emptied)
// gives the same list.
//
// Line format, fields separated by one tab, ending in LF:
//   "PWJ1" kind list size attempts posted-date posted-id hash when name crc
// kind: one of TJournalStep; list: "T" (text list) or "A" (audio list); size:
// the cached file's size; attempts, posted-date, posted-id: the entry's values
// after the step (dates as day counts); hash: the file's content hash in hex
// (posted and unconfirmed steps; 0 otherwise); when: the time of the step;
// name: the cached file's name (file names hold no tab or control
// character); crc: CRC-32 of the line before its last tab, in hex.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum class TJournalStep : char {
    Attempt = 'A',      // an attempt begins (counted before the file is read)
    Prepared = 'S',     // read and prepared without harm: a stop from here on is not the story's fault
    Committing = 'C',   // "Post:Now" is about to be sent: the store may take the story
    Done = 'P',         // posted or filed
    Failed = 'F',       // the attempt failed (it stays counted)
    NotCounted = 'N',   // the attempt failed during a stop: not counted after all
    Unconfirmed = 'U',  // the store may or may not hold it: never posted again automatically
    Unreadable = 'R',   // the file cannot be read: never tried again
    PostAgain = 'Q',    // the operator asked for it to be posted once more
};

struct TJournalRecord {
    TJournalStep Step = TJournalStep::Attempt;
    bool Audio = false;
    std::string Name;
    std::int64_t Size = 0;
    std::int32_t Attempts = 0;
    double PostedDate = 0;
    std::int32_t PostedId = 0;
    std::uint64_t Hash = 0;
    double When = 0;
};

// One record as a journal line (with its LF) and back; false when the line is
// not a whole, intact record.
std::string FormatJournalLine(const TJournalRecord& record);
bool ParseJournalLine(const std::string& line, TJournalRecord& record);

class TCacheJournal {
public:
    explicit TCacheJournal(std::string path);
    ~TCacheJournal();
    TCacheJournal(const TCacheJournal&) = delete;
    TCacheJournal& operator=(const TCacheJournal&) = delete;

    const std::string& Path() const { return path_; }

    struct TContents {
        std::vector<TJournalRecord> Records;  // the intact records, in order
        bool CutOff = false;    // the last line has no end (an append cut short): ignored
        int DamagedLine = 0;    // the first whole line that is not an intact record; 0 when none
        std::vector<std::string> DamagedNames;  // names still legible in damaged lines
    };
    // Reads the journal file (a missing file is an empty journal). Throws
    // pw::EFileError when it exists but cannot be read.
    TContents Read() const;

    // Appends one record and (unless sync is false) syncs it to disk;
    // thread-safe. Throws pw::EFileError when the record cannot be written.
    // An unsynced record survives a killed program, not a power cut.
    void Append(const TJournalRecord& record, bool sync = true);
    // Empties the journal (once its records are in the lists), durably.
    void Clear();
    // Renames the journal to a "damaged" name beside it and starts an empty
    // one; the new name, or empty when the rename failed.
    std::string SetAside(const std::string& stamp);
    void Close();

private:
    void OpenForAppend();

    std::string path_;
    int fd_ = -1;
    std::mutex mutex_;
};
