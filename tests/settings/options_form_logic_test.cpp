/*
 * Checks the options form logic by round trips between a one-section settings store and a
 * TOptionsValues record. Store builds the store from key lines, and Loaded runs LoadFromSettings
 * on a fresh record. Saved and SavedValue run SaveToSettings into an empty store and read back
 * either every line in written order or one value. The tests cover lookups by leading number, the
 * first-start file, full round trips, values missing from the fixed lists, the audio rate table,
 * code and timeout ranges, password scrambling, which fields a load resets, the extra rows,
 * CopySection and the source controls. A record that was never loaded writes no CycleDelay.
 */
#include "settings/options_form_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/key_value_sections.h"
#include "settings/scramble.h"

namespace {

using options::TOptionsValues;

// Puts the section header first so every key line lands in the one section the form logic reads;
// with no key lines it gives a section with no keys, which the tests use to stand for a first
// start.
TQrKeyValueSections Store(const std::vector<std::string>& keyLines) {
    std::vector<std::string> lines = {"[Plumwire]"};
    lines.insert(lines.end(), keyLines.begin(), keyLines.end());
    TQrKeyValueSections store;
    store.FromLines(lines);
    return store;
}

// Starts from a default-constructed record, so a field that LoadFromSettings leaves alone when its
// key is absent keeps the record's own initial value, as ShowingAStoreResetsOnlyTheFormDefaults
// shows.
TOptionsValues Loaded(const std::vector<std::string>& keyLines) {
    TOptionsValues values;
    options::LoadFromSettings(values, Store(keyLines));
    return values;
}

// Saves into an empty store, so the lines hold only what SaveToSettings writes: the header first,
// then the keys in the order it writes them.
std::vector<std::string> Saved(const TOptionsValues& values) {
    TQrKeyValueSections store;
    options::SaveToSettings(values, store);
    std::vector<std::string> lines;
    store.ToLines(lines);
    return lines;
}

// Returns the marker "<absent>" when SaveToSettings wrote no such key, so a left-out key can be
// told apart from one written with an empty value.
std::string SavedValue(const TOptionsValues& values, const char* key) {
    TQrKeyValueSections store;
    options::SaveToSettings(values, store);
    return store.HasValue("Plumwire", key) ? store.GetRawValue("Plumwire", key) : "<absent>";
}

}  // namespace

// FindItemWithNumber must match the text before the separator exactly. 15 with " " finds item 5,
// while 0 and 8 would be found inside "10 Minutes" and "128k bytes" by a substring search and must
// give -1. Numbers that no item starts with, such as 7 or -5, also give -1.
TEST(OptionsFormLogic, NumberedItemsAreFoundByTheirExactLeadingNumber) {
    struct Case {
        const std::vector<std::string>& items;
        const char* separator;
        std::int32_t number;
        int index;
    };
    const auto& delays = options::CycleDelayItems();
    const auto& sizes = options::MaxSizeItems();
    const Case cases[] = {
        {delays, " ", 15, 5}, {delays, " ", 1, 0},  {delays, " ", 60, 9}, {delays, " ", 10, 4},
        {delays, " ", 0, -1},  // would be "10 Minutes" by containment
        {delays, " ", 7, -1},  {delays, " ", -5, -1},
        {sizes, "k ", 128, 5}, {sizes, "k ", 16, 0}, {sizes, "k ", 200, 6},
        {sizes, "k ", 8, -1},  // would be "128k bytes" by containment
        {sizes, "k ", 12, -1}, {sizes, "k ", 20, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(options::FindItemWithNumber(c.items, c.separator, c.number), c.index) << c.number;
    }
}

// An empty store stands for a first start. Loading picks the default items (delay index 4 writes
// CycleDelay=10, size index 3 writes MaxSize=64), and saving writes every key, with the extra rows
// last, in exactly the order below.
TEST(OptionsFormLogic, FirstStartWritesTheWholeFileInTheFormsOrder) {
    const TOptionsValues values = Loaded({});
    EXPECT_EQ(values.CycleDelayIndex, 4);  // "10 Minutes"
    EXPECT_EQ(values.MaxSizeIndex, 3);     // "64k bytes"
    const std::vector<std::string> expected = {
        "[Plumwire]",
        "UseFtp=1",
        "FtpUseSystemDefaults=0",
        "FtpUsePassiveMode=0",
        "ForceService=0",
        "UserAccount=",
        "UserKey=" + ScrambleText("Anonymous", ""),
        "HostAddress=127.0.0.1",
        "BaseUrl=/",
        "WireStoreAddress=127.0.0.1",
        "WireStorePort=5505",
        "ConnectTimeOut=15",
        "DataTimeout=15",
        "UseXMLFiles=0",
        "AudioFileXMLFileName=0",
        "Generate45Links=0",
        "CategoryCode=?",
        "PriorityCode=?",  // absent reads as the first item, not the form's "2"
        "ServiceName=VAD",
        "AutoStart=0",
        "CycleDelay=10",
        "MaxSize=64",
        "AudioSiteName=",
        "AudioListName=",
        "AudioDownloadUrl=",
        "DownloadAudio=1",
        "QrAudioRateConvertIncoming=0",
        "QrAudioRateConvertSampleRate=22050",
        "QrAudioRateConvertSampleChannels=1",
        "MinFileAge=0",
        "FtpSecurity=0",
        "FtpCaFile=",
        "FtpKnownHostsFile=",
        "FtpPinnedKey=",
        "FtpSshKeyFile=",
        "FtpConnections=4",
        "SilenceAlarmMinutes=60",
        "SilenceAlarmFrom=0",
        "SilenceAlarmUntil=0",
        "FailedCyclesAlarm=3",
        "FlashPriorities=",
        "MetricsFile=",
    };
    std::vector<std::string> saved = Saved(values);
    // The scrambled password text is checked by reading it back, not byte for byte (its filler).
    ASSERT_EQ(saved.size(), expected.size());
    // UserKey is checked by unscrambling with "Anonymous", the key used for an empty account,
    // because the stored text carries filler. The rfind at position 0 is a prefix test, and
    // substr(8) drops the eight characters of "UserKey=".
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].rfind("UserKey=", 0) == 0) {
            EXPECT_EQ(UnscrambleText("Anonymous", saved[i].substr(8)), "");
        } else {
            EXPECT_EQ(saved[i], expected[i]);
        }
    }
}

// Every field is set away from its default, so a field that is lost or swapped while saving or
// loading changes the saved lines.
TEST(OptionsFormLogic, AFullFileReadsBackAsItWasWritten) {
    TOptionsValues values;
    values.UseFtp = false;
    values.HostAddress = "ftp.example.org";
    values.UserAccount = "jdoe";
    values.UserPassword = "p@ss w\xF6rd";
    values.FtpUseSystemDefaults = true;
    values.FtpUsePassiveMode = true;
    values.CycleDelayIndex = 8;
    values.MaxSizeIndex = 6;
    values.BaseUrl = "\\\\server\\feed";
    values.UseXMLFiles = true;
    values.AudioFileXMLFileName = true;
    values.WireStoreAddress = "wire.local";
    values.WireStorePort = "6000";
    values.ConnectTimeOut = 300;
    values.DataTimeout = 5;
    values.CategoryIndex = 23;
    values.PriorityIndex = 7;
    values.ServiceName = "NEWS";
    values.ForceService = true;
    values.DownloadAudio = false;
    values.RateConvertIncoming = true;
    values.RateIndex = 12;
    values.AudioSiteName = "Site";
    values.AudioListName = "/srv/audio/list.nal";
    values.AudioDownloadUrl = "http://audio/";
    values.Generate45Links = true;
    values.AutoStart = true;
    // Extra rows follow the order of the keys written last, MinFileAge through MetricsFile:
    // numeric rows carry their value in Number, and path or list rows carry it in Text.
    values.Extra = {{120, ""},
                    {3, ""},
                    {0, "/etc/ca.pem"},
                    {0, "/home/u/.ssh/known_hosts"},
                    {0, "SHA256:abc"},
                    {0, "/home/u/.ssh/id_ed25519"},
                    {2, ""},
                    {90, ""},
                    {6, ""},
                    {22, ""},
                    {5, ""},
                    {0, "1,2"},
                    {0, "/var/lib/prometheus/node-exporter/plumwire.prom"}};

    TQrKeyValueSections store;
    options::SaveToSettings(values, store);
    TOptionsValues back;  // a form that showed other values before
    // Starting DownloadAudio at true checks that the load overwrites a value the form already
    // showed instead of keeping it.
    back.DownloadAudio = true;
    options::LoadFromSettings(back, store);
    // Comparing the saved lines checks every key at once. The lines below pin the conversions:
    // rate index 12 writes 44100 with 2 channels, category 23 writes Q, priority 7 writes 6, delay
    // index 8 writes 45 and size index 6 writes 200.
    EXPECT_EQ(Saved(back), Saved(values));
    EXPECT_EQ(back.UserPassword, "p@ss w\xF6rd");
    EXPECT_FALSE(back.UseFtp);
    EXPECT_EQ(back.RateIndex, 12);
    EXPECT_EQ(store.GetRawValue("Plumwire", "QrAudioRateConvertSampleChannels"), "2");
    EXPECT_EQ(store.GetRawValue("Plumwire", "QrAudioRateConvertSampleRate"), "44100");
    EXPECT_EQ(store.GetRawValue("Plumwire", "CategoryCode"), "Q");
    EXPECT_EQ(store.GetRawValue("Plumwire", "PriorityCode"), "6");
    EXPECT_EQ(store.GetRawValue("Plumwire", "CycleDelay"), "45");
    EXPECT_EQ(store.GetRawValue("Plumwire", "MaxSize"), "200");
}

// A delay or size read from the store that no fixed item carries gets its own item, placed in
// numeric order: 7 lands at index 4 ahead of "10 Minutes", 90 at index 10 after "60 Minutes", and
// 0 and -3 at index 0. The value saves back unchanged; an unreadable delay falls back to 10 and an
// absent MaxSize to 64.
TEST(OptionsFormLogic, AnUnlistedDelayOrSizeIsShownAsItsOwnItemAndWrittenBack) {
    struct Case {
        std::vector<std::string> lines;
        const char* delayItem;  // the selected item
        const char* sizeItem;
        int delayIndex;
        const char* delaySaved;
        const char* sizeSaved;
    };
    const Case cases[] = {
        {{"CycleDelay=7", "MaxSize=8"}, "7 Minutes", "8k bytes", 4, "7", "8"},
        {{"CycleDelay=0", "MaxSize=0"}, "0 Minutes", "0k bytes", 0, "0", "0"},
        {{"CycleDelay=45", "MaxSize=300"}, "45 Minutes", "300k bytes", 8, "45", "300"},
        {{"CycleDelay=-3"}, "-3 Minutes", "64k bytes", 0, "-3", "64"},
        {{"CycleDelay=90", "MaxSize=100"}, "90 Minutes", "100k bytes", 10, "90", "100"},
        {{"CycleDelay=abc"}, "10 Minutes", "64k bytes", 4, "10", "64"},  // unreadable: the default 10
    };
    for (const Case& c : cases) {
        const TOptionsValues values = Loaded(c.lines);
        const auto delays = options::CycleDelayItemsFor(values);
        const auto sizes = options::MaxSizeItemsFor(values);
        // These are checked first because a negative index would otherwise subscript the item
        // lists below.
        ASSERT_GE(values.CycleDelayIndex, 0) << c.lines.front();
        ASSERT_GE(values.MaxSizeIndex, 0) << c.lines.front();
        EXPECT_EQ(delays[values.CycleDelayIndex], c.delayItem);
        EXPECT_EQ(sizes[values.MaxSizeIndex], c.sizeItem);
        EXPECT_EQ(values.CycleDelayIndex, c.delayIndex) << c.lines.front();
        EXPECT_EQ(SavedValue(values, "CycleDelay"), c.delaySaved);
        EXPECT_EQ(SavedValue(values, "MaxSize"), c.sizeSaved);
    }

    // Shown with 7, then with 15: the own item goes, 15 is selected.
    TOptionsValues shown = Loaded({"CycleDelay=7"});
    // The own item makes the list one longer than the fixed one; loading a listed value drops it
    // again and selects the listed item.
    EXPECT_EQ(options::CycleDelayItemsFor(shown).size(), options::CycleDelayItems().size() + 1);
    options::LoadFromSettings(shown, Store({"CycleDelay=15"}));
    EXPECT_EQ(options::CycleDelayItemsFor(shown), options::CycleDelayItems());
    EXPECT_EQ(SavedValue(shown, "CycleDelay"), "15");
    // A form never shown a store writes no CycleDelay.
    EXPECT_EQ(SavedValue(TOptionsValues{}, "CycleDelay"), "<absent>");
}

// The rate table holds 14 entries, and the cases fit mono entries first with their stereo ones
// seven places on (3 is 22050 mono, 10 is 22050 stereo). A stored rate and channel pair with no
// matching entry selects index 3 and saves as 22050 mono. Channel counts of 6 and 0 still select
// the 48000 stereo and 11025 mono entries.
TEST(OptionsFormLogic, RateTableSelection) {
    struct Case {
        std::vector<std::string> lines;
        int index;
        const char* rate;
        const char* channels;
    };
    const Case cases[] = {
        {{}, 3, "22050", "1"},
        {{"QrAudioRateConvertSampleRate=22025", "QrAudioRateConvertSampleChannels=2"}, 3, "22050", "1"},
        {{"QrAudioRateConvertSampleRate=8000", "QrAudioRateConvertSampleChannels=1"}, 0, "8000", "1"},
        {{"QrAudioRateConvertSampleRate=8000", "QrAudioRateConvertSampleChannels=2"}, 7, "8000", "2"},
        {{"QrAudioRateConvertSampleRate=48000", "QrAudioRateConvertSampleChannels=6"}, 13, "48000", "2"},
        {{"QrAudioRateConvertSampleRate=11025", "QrAudioRateConvertSampleChannels=0"}, 1, "11025", "1"},
    };
    for (const Case& c : cases) {
        const TOptionsValues values = Loaded(c.lines);
        EXPECT_EQ(values.RateIndex, c.index);
        EXPECT_EQ(SavedValue(values, "QrAudioRateConvertSampleRate"), c.rate);
        EXPECT_EQ(SavedValue(values, "QrAudioRateConvertSampleChannels"), c.channels);
    }
    EXPECT_EQ(options::kAudioRates.size(), 14u);
    EXPECT_STREQ(options::kAudioRates[10].Text, "22,050 stereo");

    // With no entry selected the conversion is written off, whatever the check box says.
    TOptionsValues none = Loaded({"QrAudioRateConvertIncoming=1"});
    EXPECT_TRUE(none.RateConvertIncoming);
    EXPECT_EQ(SavedValue(none, "QrAudioRateConvertIncoming"), "1");
    // This is set after the load, so the record still holds RateConvertIncoming true; the rate
    // itself falls back to 22050.
    none.RateIndex = -1;
    EXPECT_EQ(SavedValue(none, "QrAudioRateConvertIncoming"), "0");
    EXPECT_EQ(SavedValue(none, "QrAudioRateConvertSampleRate"), "22050");
}

// CategoryCode "Q" and "Quux" both give 23, while "j", "?" and empty give 0. PriorityCode "6"
// gives 7 and "2" gives 3, while an unlisted "9" or an empty value gives 0. The timeouts are held
// to a range: 1000 reads and saves as 300, 1 and -20 read as 5, and 60 is kept.
TEST(OptionsFormLogic, CodesTimeoutsAndSource) {
    struct CodeCase {
        const char* line;
        int category;
        int priority;
    };
    const CodeCase codes[] = {
        {"CategoryCode=Q", 23, 0}, {"CategoryCode=?", 0, 0},     {"CategoryCode=j", 0, 0},
        {"CategoryCode=", 0, 0},   {"CategoryCode=Quux", 23, 0}, {"PriorityCode=6", 0, 7},
        {"PriorityCode=2", 0, 3},  {"PriorityCode=9", 0, 0},     {"PriorityCode=", 0, 0},
    };
    for (const CodeCase& c : codes) {
        const TOptionsValues values = Loaded({c.line});
        EXPECT_EQ(values.CategoryIndex, c.category) << c.line;
        EXPECT_EQ(values.PriorityIndex, c.priority) << c.line;
    }

    EXPECT_EQ(Loaded({"ConnectTimeOut=1000"}).ConnectTimeOut, 300);
    EXPECT_EQ(SavedValue(Loaded({"ConnectTimeOut=1000"}), "ConnectTimeOut"), "300");
    EXPECT_EQ(Loaded({"DataTimeout=1"}).DataTimeout, 5);
    EXPECT_EQ(Loaded({"DataTimeout=-20"}).DataTimeout, 5);
    EXPECT_EQ(Loaded({"DataTimeout=60"}).DataTimeout, 60);

    // The source: the key when present, else what the feed path means to the program.
    EXPECT_FALSE(Loaded({"UseFtp=0"}).UseFtp);
    // A present UseFtp key wins over the path. Without the key the source follows BaseUrl: a path
    // starting with two backslashes reads as the folder source, while "/news" or no BaseUrl reads
    // as FTP.
    EXPECT_TRUE(Loaded({"UseFtp=1", "BaseUrl=\\\\server\\feed"}).UseFtp);
    EXPECT_FALSE(Loaded({"BaseUrl=\\\\server\\feed"}).UseFtp);
    EXPECT_TRUE(Loaded({"BaseUrl=/news"}).UseFtp);
    EXPECT_TRUE(Loaded({}).UseFtp);
    TOptionsValues local = Loaded({"UseFtp=0"});
    options::LoadFromSettings(local, Store({}));  // a form left on the folder source
    EXPECT_TRUE(local.UseFtp);                    // shows what the program does: FTP for "/"
}

// With an empty account the password is scrambled with "Anonymous" as its key, and any other key
// unscrambles it to the empty string. Loading the store recovers the password with the account
// still empty.
TEST(OptionsFormLogic, PasswordWithAnEmptyAccountUsesAnonymousAsKey) {
    TOptionsValues values = Loaded({});
    values.UserAccount = "";
    values.UserPassword = "secret";
    TQrKeyValueSections store;
    options::SaveToSettings(values, store);
    EXPECT_EQ(UnscrambleText("Anonymous", store.GetRawValue("Plumwire", "UserKey")), "secret");
    EXPECT_EQ(UnscrambleText("jdoe", store.GetRawValue("Plumwire", "UserKey")), "");
    TOptionsValues back;
    options::LoadFromSettings(back, store);
    EXPECT_EQ(back.UserAccount, "");
    EXPECT_EQ(back.UserPassword, "secret");
    // An absent account reads as empty, not as the form's "Anonymous".
    EXPECT_EQ(Loaded({}).UserAccount, "");
}

// A second load into the same record resets HostAddress, ServiceName and AutoStart to the form
// defaults when their keys are absent, but leaves DownloadAudio, AudioListName and
// FtpUsePassiveMode as the earlier store set them.
TEST(OptionsFormLogic, ShowingAStoreResetsOnlyTheFormDefaults) {
    TOptionsValues values = Loaded({"HostAddress=h", "ServiceName=S", "AutoStart=1", "DownloadAudio=0",
                                    "AudioListName=/a.nal", "FtpUsePassiveMode=1"});
    options::LoadFromSettings(values, Store({}));
    EXPECT_EQ(values.HostAddress, "127.0.0.1");  // reset
    EXPECT_EQ(values.ServiceName, "VAD");        // reset
    EXPECT_FALSE(values.AutoStart);              // reset
    EXPECT_FALSE(values.DownloadAudio);          // kept
    EXPECT_EQ(values.AudioListName, "/a.nal");   // kept
    EXPECT_TRUE(values.FtpUsePassiveMode);       // kept
}

// MinFileAge is clamped to 0..86400, and FtpConnections to 1..16 with 4 when absent. FtpSecurity 9
// is no valid choice and falls to 0, though 3 is kept. The text rows are taken as written.
TEST(OptionsFormLogic, ExtraRowsAreReadWithTheirRangesAndWrittenLast) {
    const TOptionsValues values =
        Loaded({"MinFileAge=-4", "FtpSecurity=9", "FtpCaFile=/ca.pem", "FtpPinnedKey=sha256//x"});
    ASSERT_EQ(values.Extra.size(), options::ExtraOptionRows().size());
    EXPECT_EQ(values.Extra[0].Number, 0);  // below the range
    EXPECT_EQ(values.Extra[1].Number, 0);  // no such choice: the default
    EXPECT_EQ(values.Extra[2].Text, "/ca.pem");
    EXPECT_EQ(values.Extra[4].Text, "sha256//x");
    EXPECT_EQ(Loaded({"MinFileAge=999999"}).Extra[0].Number, 86400);
    EXPECT_EQ(Loaded({"MinFileAge=30", "FtpSecurity=3"}).Extra[1].Number, 3);
    EXPECT_EQ(values.Extra[6].Number, 4);  // FtpConnections: absent, the default
    EXPECT_EQ(Loaded({"FtpConnections=0"}).Extra[6].Number, 1);
    EXPECT_EQ(Loaded({"FtpConnections=99"}).Extra[6].Number, 16);
    const auto lines = Saved(values);
    // The extra rows are written last, so the first of them sits this many lines before the end.
    const size_t first = lines.size() - options::ExtraOptionRows().size();
    EXPECT_EQ(lines[first], "MinFileAge=0");
    EXPECT_EQ(lines[first + 4], "FtpPinnedKey=sha256//x");
    EXPECT_EQ(lines[first + 5], "FtpSshKeyFile=");
    EXPECT_EQ(lines[first + 6], "FtpConnections=4");
    // The feed's alarms are written with their defaults.
    EXPECT_EQ(lines[first + 7], "SilenceAlarmMinutes=60");
    EXPECT_EQ(lines[first + 10], "FailedCyclesAlarm=3");
}

// CopySection copies every key of the written store into the running one: HostAddress is
// overwritten, UseFtp is added, and CycleDelay, which the written store lacks, stays as it was.
TEST(OptionsFormLogic, CopySectionTakesOverWrittenKeysAndKeepsTheOthers) {
    TQrKeyValueSections running = Store({"CycleDelay=7", "HostAddress=old"});
    TQrKeyValueSections written = Store({"HostAddress=new", "UseFtp=0"});
    options::CopySection(written, running);
    EXPECT_EQ(running.GetRawValue("Plumwire", "CycleDelay"), "7");
    EXPECT_EQ(running.GetRawValue("Plumwire", "HostAddress"), "new");
    EXPECT_EQ(running.GetRawValue("Plumwire", "UseFtp"), "0");
}

// The FTP source makes the FTP fields editable and their options enabled with browsing off; the
// folder source is the reverse, and each source has its own path caption.
TEST(OptionsFormLogic, SourceControls) {
    const auto ftp = options::SourceControlsFor(true);
    EXPECT_TRUE(ftp.FtpFieldsEditable && ftp.FtpOptionsEnabled && !ftp.BrowseEnabled);
    EXPECT_STREQ(ftp.PathCaption, "&VAD FTP Path:");
    const auto local = options::SourceControlsFor(false);
    EXPECT_TRUE(!local.FtpFieldsEditable && !local.FtpOptionsEnabled && local.BrowseEnabled);
    EXPECT_STREQ(local.PathCaption, "&VAD file Path:");
}

namespace {

// "Truncate Lager Then" is stored and read back, though nothing truncates a
// story by it: what the form writes for each item is what there is to test.
TEST(OptionsFormLogic, EveryTruncateSizeItemWritesItsKilobytesAndSelectsItselfAgain) {
    // Item i must save as written[i] and select index i again on load; the list size is asserted
    // first so the loop cannot index past either vector.
    const std::vector<std::string> written = {"16", "24", "32", "64", "96", "128", "200"};
    ASSERT_EQ(options::MaxSizeItems().size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(options::MaxSizeItems()[i]);
        TOptionsValues values;
        values.MaxSizeIndex = static_cast<int>(i);
        TQrKeyValueSections store;
        options::SaveToSettings(values, store);
        EXPECT_EQ(store.GetRawValue("Plumwire", "MaxSize"), written[i]);
        TOptionsValues back;
        // The record starts on a different index than i, so a load that left the index alone would
        // fail.
        back.MaxSizeIndex = i == 0 ? 1 : 0;  // a form that showed another item before
        options::LoadFromSettings(back, store);
        EXPECT_EQ(back.MaxSizeIndex, static_cast<int>(i));
    }
    // Nothing selected: the key is left out.
    TOptionsValues none;
    none.MaxSizeIndex = -1;
    TQrKeyValueSections store;
    options::SaveToSettings(none, store);
    EXPECT_FALSE(store.HasValue("Plumwire", "MaxSize"));
}

}  // namespace
