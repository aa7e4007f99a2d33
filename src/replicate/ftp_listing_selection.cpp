#include "replicate/ftp_listing_selection.h"

#include "platform/files.h"

TFtpListingSelection::TFtpListingSelection(TFtpListingRules rules)
    : Rules_(std::move(rules)),
      NowLocal_(pw::UtcToLocal(Rules_.NowUtc)),
      Reader_(Rules_.UseUtcTime ? Rules_.NowUtc : NowLocal_, [this](TFtpListEntry& entry) { Take(entry); }) {}

bool TFtpListingSelection::Feed(std::string_view piece) {
    if (TooLarge_ || piece.size() > kMaxAnswerBytes - Bytes_) {
        TooLarge_ = true;
        return false;
    }
    Bytes_ += piece.size();
    Reader_.Feed(piece);
    return true;
}

void TFtpListingSelection::Finish() {
    if (!TooLarge_) Reader_.Finish();
}

void TFtpListingSelection::AddSkip(std::vector<TSkip>& skips, std::size_t& count, const std::string& name,
                                   std::string reason) {
    if (++count <= static_cast<std::size_t>(TCustomReplicateFiles::kMaxNamedSkips))
        skips.push_back({name, std::move(reason)});
}

void TFtpListingSelection::Take(TFtpListEntry& entry) {
    if (entry.Name != "." && entry.Name != "..") ++Readable_;
    if (entry.Kind == TFtpEntryKind::Directory) return;
    if (!pw::MatchesMask(entry.Name, Rules_.Mask)) return;
    if (entry.Kind != TFtpEntryKind::File) {
        AddSkip(KindSkips_, KindSkipCount_, entry.Name,
                entry.Kind == TFtpEntryKind::Link ? "The entry is a link, not a file; it was skipped."
                                                  : "The entry is not a file; it was skipped.");
        return;
    }
    std::string reason;
    if (!Names_.Admit(entry.Name, Files_, reason)) {
        AddSkip(NameSkips_, NameSkipCount_, entry.Name, std::move(reason));
        return;
    }
    TReplicateFileEntry file;
    file.Name = std::move(entry.Name);
    file.Info.FileSize = static_cast<std::uint32_t>(entry.Size);
    file.Info.FileDate = FtpListingDateToLocal(entry.Date, Rules_.UseUtcTime, Rules_.IgnoreYear, NowLocal_);
    // The age of a file is taken from the listed time itself: the year rule
    // can move a months-old date into the future.
    file.ChangedUtc = Rules_.UseUtcTime ? entry.Date : pw::LocalToUtc(entry.Date);
    file.ChangeResolution = entry.DateResolution;
    Files_.push_back(std::move(file));
}

std::size_t TFtpListingSelection::RetainedBytes() const {
    std::size_t bytes = Reader_.RetainedBytes();
    for (const std::vector<TSkip>* skips : {&KindSkips_, &NameSkips_}) {
        bytes += skips->capacity() * sizeof(TSkip);
        for (const TSkip& skip : *skips) bytes += skip.Name.capacity() + skip.Reason.capacity();
    }
    bytes += Files_.capacity() * sizeof(TReplicateFileEntry);
    for (const TReplicateFileEntry& file : Files_) bytes += file.Name.capacity();
    return bytes;
}
