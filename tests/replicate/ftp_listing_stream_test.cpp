// A LIST answer read as it arrives: the same result however the answer is
// cut into pieces, a bound on the line held, and a hostile flood that costs
// memory for the files kept, not for its bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "replicate/ftp_listing.h"
#include "ftp_listing_whole.h"
#include "replicate/ftp_listing_selection.h"

namespace {

const pw::TDateTime kServerNow = pw::EncodeDateTime(2026, 12, 12, 14, 0, 0);

std::string Line(const std::string& kind, const std::string& name) {
    return kind + "rw-r--r--   1 o g 5 Mar 15 14:30 " + name + "\r\n";
}

// Every kind of line, a CR LF to be cut between CR and LF, and a last line
// without a line end.
const std::string kMixed = "total 9\r\n" + Line("-", "a.txt") + "garbage\r\n\r\n" +
                           Line("d", "sub") + "03-15-05  02:30PM                 1234 dos name.txt\r\n" +
                           Line("l", "link.txt -> a.txt") + "-rw-r--r--   1 o g 5 Mär 15 14:30 umlaut.txt\n" +
                           "-rw-r--r--   1 o g 7 Mar 15 14:30 last.txt";

struct TRead {
    std::vector<std::string> names;
    std::vector<std::string> unreadable;
    size_t unreadableCount = 0;
    size_t maxRetained = 0;
};

TRead ReadInPieces(const std::string& text, size_t pieceSize) {
    TRead out;
    TFtpListingReader reader(kServerNow, [&](TFtpListEntry& e) { out.names.push_back(e.Name); });
    for (size_t pos = 0; pos < text.size(); pos += pieceSize) {
        reader.Feed(std::string_view(text).substr(pos, pieceSize));
        out.maxRetained = std::max(out.maxRetained, reader.RetainedBytes());
    }
    reader.Finish();
    out.unreadable = reader.Unreadable();
    out.unreadableCount = reader.UnreadableCount();
    return out;
}

TEST(FtpListingReader, GivesTheSameWhereverTheAnswerIsCut) {
    const TFtpListing whole = ReadFtpListing(kMixed, kServerNow);
    std::vector<std::string> names;
    for (const TFtpListEntry& e : whole.Entries) names.push_back(e.Name);
    ASSERT_EQ(names, (std::vector<std::string>{"a.txt", "sub", "dos name.txt", "link.txt", "last.txt"}));
    ASSERT_EQ(whole.Unreadable,
              (std::vector<std::string>{"garbage", "-rw-r--r--   1 o g 5 Mär 15 14:30 umlaut.txt"}));
    for (size_t piece = 1; piece <= kMixed.size(); ++piece) {
        const TRead read = ReadInPieces(kMixed, piece);
        EXPECT_EQ(read.names, names) << "pieces of " << piece;
        EXPECT_EQ(read.unreadable, whole.Unreadable) << "pieces of " << piece;
        EXPECT_EQ(read.unreadableCount, 2u) << "pieces of " << piece;
    }
}

// A line up to kMaxLineBytes is read; a longer one is unreadable, reported
// cut, and held only up to the bound while it arrives.
TEST(FtpListingReader, BoundsTheLineItHolds) {
    constexpr size_t kMax = TFtpListingReader::kMaxLineBytes;
    const std::string head = "-rw-r--r--   1 o g 5 Mar 15 14:30 ";
    const std::string longest = head + std::string(kMax - head.size() - 1, 'n') + "\r\n";  // kMax with its CR
    const std::string tooLong = head + std::string(kMax - head.size(), 'n') + "\r\n";      // one more
    const std::string huge = head + std::string(4 * kMax, 'n') + "\r\n";
    struct Case {
        const char* label;
        std::string line;
        bool read;
    } cases[] = {{"longest", longest, true}, {"one byte more", tooLong, false}, {"huge", huge, false}};
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1000}, c.line.size()}) {
            const TRead read = ReadInPieces(c.line + Line("-", "next.txt"), piece);
            EXPECT_EQ(read.names.size(), c.read ? 2u : 1u) << c.label << ", pieces of " << piece;
            EXPECT_EQ(read.names.back(), "next.txt") << c.label;
            EXPECT_LE(read.maxRetained, kMax + 1024) << c.label << ", pieces of " << piece;
            if (c.read) continue;
            ASSERT_EQ(read.unreadable.size(), 1u) << c.label;
            EXPECT_EQ(read.unreadable[0], c.line.substr(0, TFtpListing::kMaxUnreadableLineBytes) + "...");
        }
    }
    // The last line, without a line end, likewise.
    const TRead last = ReadInPieces(huge.substr(0, huge.size() - 2), 4096);
    EXPECT_TRUE(last.names.empty());
    EXPECT_EQ(last.unreadableCount, 1u);
}

std::vector<std::string> SkipNames(const std::vector<TFtpListingSelection::TSkip>& skips) {
    std::vector<std::string> names;
    for (const auto& s : skips) names.push_back(s.Name);
    return names;
}

std::vector<std::string> FileNames(const TReplicateFileList& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.Name);
    return names;
}

void FeedInPieces(TFtpListingSelection& selection, const std::string& text, size_t piece,
                  size_t* maxRetained = nullptr) {
    for (size_t pos = 0; pos < text.size(); pos += piece) {
        ASSERT_TRUE(selection.Feed(std::string_view(text).substr(pos, piece)));
        if (maxRetained != nullptr) *maxRetained = std::max(*maxRetained, selection.RetainedBytes());
    }
    selection.Finish();
}

TFtpListingRules Rules(const std::string& mask) {
    TFtpListingRules rules;
    rules.Mask = mask;
    rules.NowUtc = kServerNow;
    return rules;
}

// What each entry comes to: kept, skipped as no file, skipped for its name,
// or left out without a word (directories, names outside the mask).
TEST(FtpListingSelection, SortsEachEntryAsItArrives) {
    const std::string text = "total 9\r\n" + Line("d", "dir.txt") + Line("-", "a.txt") + Line("-", "a.dat") +
                             Line("l", "link.txt -> /etc/passwd") + Line("l", "link.dat -> x") +
                             Line("p", "fifo.txt") + Line("-", "../up.txt") + Line("-", "A.TXT") +
                             Line("-", ".") + Line("-", "b.txt") + "garbage\r\n";
    TFtpListingSelection selection(Rules("*.txt"));
    FeedInPieces(selection, text, 7);
    EXPECT_EQ(FileNames(selection.Files()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(SkipNames(selection.KindSkips()), (std::vector<std::string>{"link.txt", "fifo.txt"}));
    EXPECT_EQ(selection.KindSkips()[0].Reason, "The entry is a link, not a file; it was skipped.");
    EXPECT_EQ(selection.KindSkips()[1].Reason, "The entry is not a file; it was skipped.");
    EXPECT_EQ(SkipNames(selection.NameSkips()), (std::vector<std::string>{"../up.txt", "A.TXT"}));
    EXPECT_EQ(selection.NameSkips()[1].Reason,
              "The name differs only in letter case from \"a.txt\"; the file was skipped.");
    EXPECT_EQ(selection.ReadableCount(), 9u);  // all but "." and the garbage
    EXPECT_EQ(selection.UnreadableCount(), 1u);
    EXPECT_EQ(selection.Files()[0].Info.FileSize, 5u);
    EXPECT_EQ(selection.Files()[0].Info.FileDate, pw::EncodeDateTime(2026, 3, 15, 14, 30, 0));
}

// 200,000 lines that the run does not keep, some 27 MB: every kind of line
// that is left out, read in the pieces libcurl hands on. What the selection
// holds stays small from first to last, and the few files of the mask are kept.
TEST(FtpListingSelection, AFloodOfEntriesItDoesNotKeepCostsLittleMemory) {
    std::string text;
    text.reserve(32u << 20);
    const std::string pad(100, 'x');
    for (int i = 0; i < 200000; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 8) {
            case 0: text += Line("-", "other-" + n + pad + ".dat"); break;     // outside the mask
            case 1: text += Line("d", "folder-" + n + pad + ".txt"); break;    // a directory
            case 2: text += Line("l", "link-" + n + pad + ".txt -> x"); break;  // no file
            case 3: text += Line("-", "../up-" + n + pad + ".txt"); break;     // unusable name
            case 4: text += Line("-", "KEPT-" + std::to_string(i % 3) + ".TXT"); break;  // case twins
            case 5: text += "garbage " + n + pad + "\r\n"; break;             // unreadable
            default: text += Line("-", "skip-" + n + pad + ".bin"); break;
        }
        if (i % 50000 == 7) text += Line("-", "story-" + n + ".txt");
    }
    ASSERT_GT(text.size(), 20u << 20);
    TFtpListingSelection selection(Rules("*.txt"));
    size_t maxRetained = 0;
    FeedInPieces(selection, text, 16 * 1024, &maxRetained);
    EXPECT_EQ(FileNames(selection.Files()),
              (std::vector<std::string>{"KEPT-1.TXT", "story-7.txt", "KEPT-0.TXT", "KEPT-2.TXT", "story-50007.txt",
                                        "story-100007.txt", "story-150007.txt"}));
    EXPECT_EQ(selection.UnreadableCount(), 25000u);
    EXPECT_EQ(selection.KindSkipCount(), 25000u);
    EXPECT_EQ(selection.NameSkipCount(), 25000u + 25000u - 3u);
    EXPECT_EQ(selection.Unreadable().size(), TFtpListing::kMaxKeptUnreadable);
    EXPECT_EQ(selection.KindSkips().size(), 20u);
    EXPECT_EQ(selection.NameSkips().size(), 20u);
    // The unfinished line, 60 kept lines and names, 7 files: a few KB, where
    // the answer's text alone is 27 MB.
    EXPECT_LT(maxRetained, 64u * 1024) << "of " << text.size() << " bytes";
}

TEST(FtpListingSelection, RefusesAnAnswerPastTheBound) {
    TFtpListingSelection selection(Rules("*.*"));
    const std::string piece(1u << 20, 'x');  // one endless line
    size_t fed = 0;
    while (selection.Feed(piece)) fed += piece.size();
    EXPECT_EQ(fed, TFtpListingSelection::kMaxAnswerBytes);
    EXPECT_TRUE(selection.TooLarge());
    EXPECT_FALSE(selection.Feed("x"));
}

}  // namespace
