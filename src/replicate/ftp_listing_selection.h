#pragma once
// What the FTP source takes from a LIST answer, decided line by line while
// the answer arrives: the files of the mask with usable names, and what the
// log says about the rest. It holds the kept files and a bounded account of
// the others, never the answer itself, so a hostile listing costs memory for
// the files a run keeps, not for its bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "replicate/ftp_listing.h"
#include "replicate/replicate_files.h"

struct TFtpListingRules {
    std::string Mask = "*.*";
    bool UseUtcTime = false;  // listed times are UTC
    bool IgnoreYear = false;  // see FtpListingDateToLocal
    pw::TDateTime NowUtc = 0;  // the server's clock as the listing starts
};

class TFtpListingSelection {
public:
    // A longer answer is refused: the bytes still take time to read and
    // parse, and a server streaming without end must not hold a run for ever
    // (nor grow the kept files without end).
    static constexpr std::size_t kMaxAnswerBytes = 64u << 20;

    struct TSkip {
        std::string Name;
        std::string Reason;
    };

    explicit TFtpListingSelection(TFtpListingRules rules);
    TFtpListingSelection(const TFtpListingSelection&) = delete;
    TFtpListingSelection& operator=(const TFtpListingSelection&) = delete;

    // The next piece of the answer, cut anywhere. False, and TooLarge(), once
    // the answer grows past kMaxAnswerBytes; the piece is then not read.
    bool Feed(std::string_view piece);
    // The answer is complete (reads a last line without a line end).
    void Finish();
    bool TooLarge() const { return TooLarge_; }
    const std::string& Mask() const { return Rules_.Mask; }

    // The lines that could not be read (the first few, and the count), as
    // TFtpListingReader keeps them.
    const std::vector<std::string>& Unreadable() const { return Reader_.Unreadable(); }
    std::size_t UnreadableCount() const { return Reader_.UnreadableCount(); }
    // Entries of the mask that are no plain file (links and the like), in
    // listing order: the first kMaxNamedSkips, and the count.
    const std::vector<TSkip>& KindSkips() const { return KindSkips_; }
    std::size_t KindSkipCount() const { return KindSkipCount_; }
    // Files of the mask whose names cannot be used (unsafe, or a case twin of
    // an earlier one), in listing order: the first kMaxNamedSkips, and the count.
    const std::vector<TSkip>& NameSkips() const { return NameSkips_; }
    std::size_t NameSkipCount() const { return NameSkipCount_; }
    // Entries read other than "." and "..", whatever their kind or name.
    std::size_t ReadableCount() const { return Readable_; }

    // The files kept, in listing order, with dates by the rules.
    const TReplicateFileList& Files() const { return Files_; }
    TReplicateFileList TakeFiles() { return std::move(Files_); }

    // The bytes held: the unfinished line, the kept lines and names, and the
    // kept files' entries (names included).
    std::size_t RetainedBytes() const;

private:
    void Take(TFtpListEntry& entry);
    static void AddSkip(std::vector<TSkip>& skips, std::size_t& count, const std::string& name,
                        std::string reason);

    TFtpListingRules Rules_;
    pw::TDateTime NowLocal_ = 0;
    TFtpListingReader Reader_;
    std::size_t Bytes_ = 0;
    bool TooLarge_ = false;
    std::size_t Readable_ = 0;
    std::vector<TSkip> KindSkips_;
    std::size_t KindSkipCount_ = 0;
    std::vector<TSkip> NameSkips_;
    std::size_t NameSkipCount_ = 0;
    TSourceNameCheck Names_;
    TReplicateFileList Files_;
};
