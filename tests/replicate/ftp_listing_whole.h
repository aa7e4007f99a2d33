#pragma once
// A whole LIST answer read at once through TFtpListingReader, for tests that
// hold the answer as one text.

#include <string>
#include <string_view>
#include <vector>

#include "replicate/ftp_listing.h"

struct TFtpListing {
    static constexpr size_t kMaxKeptUnreadable = TFtpListingReader::kMaxKeptUnreadable;
    static constexpr size_t kMaxUnreadableLineBytes = TFtpListingReader::kMaxUnreadableLineBytes;
    std::vector<TFtpListEntry> Entries;
    std::vector<std::string> Unreadable;
    size_t UnreadableCount = 0;
};

inline TFtpListing ReadFtpListing(std::string_view text, pw::TDateTime serverNow) {
    TFtpListing listing;
    TFtpListingReader reader(serverNow, [&](TFtpListEntry& entry) { listing.Entries.push_back(std::move(entry)); });
    reader.Feed(text);
    reader.Finish();
    listing.Unreadable = reader.Unreadable();
    listing.UnreadableCount = reader.UnreadableCount();
    return listing;
}

// Every entry of a LIST answer, in order; other lines are ignored.
inline std::vector<TFtpListEntry> ParseFtpListing(std::string_view text, pw::TDateTime serverNow) {
    return ReadFtpListing(text, serverNow).Entries;
}
