/*
 * Tests of a wire item's starting values, the default server settings and the header text
 * FormatHeader builds, whose fixed part is compared exactly and whose time of formatting is
 * checked only by shape.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/datetime.h"
#include "wire/wire_item.h"
#include "wire_test_helpers.h"

namespace {

TEST(WireItem, StartsWithUnknownCodesEmptyTextAndTheCurrentTime) {
    // Two clock readings around the construction bound ItemDate, since its exact value cannot be
    // known.
    const pw::TDateTime before = pw::Now();
    const TWireItemObject item;
    const pw::TDateTime after = pw::Now();
    EXPECT_EQ(item.Category, "?");
    EXPECT_EQ(item.Priority, "?");
    EXPECT_TRUE(item.KeyWords.empty() && item.Version.empty() && item.Text.empty() &&
                item.Service.empty());
    EXPECT_EQ(item.StoryNumber, 0);
    EXPECT_GE(item.ItemDate, before);
    EXPECT_LE(item.ItemDate, after);
}

TEST(WireServerSettings, DefaultsToTheLocalWireStore) {
    const TWireServerSettings settings;
    EXPECT_EQ(settings.Address, "127.0.0.1");
    EXPECT_EQ(settings.Port, "5505");
    EXPECT_EQ(settings.ConnectTimeout, 30);
    EXPECT_EQ(settings.SendTimeout, 30);
    EXPECT_EQ(settings.ReceiveTimeout, 30);
    EXPECT_EQ(settings.Retries, 3);
    EXPECT_EQ(settings.RetryPauseMs, 10000);
}

TEST(WireItem, HeaderListsTheFieldsLineByLine) {
    TWireItemObject item;
    item.Service = "VAD";
    item.StoryNumber = 42;
    item.KeyWords = "Weather";
    item.Category = "B";
    item.Priority = "3";
    item.Version = "2";
    std::string header;
    item.FormatHeader(header);
    const std::string fixed =
        " Service: VAD\r\n Story Number:   42\r\n Key Words: Weather\r\n"
        " Dept Code: B  Priority: 3\r\n Version: 2\r\n Date: ";
    // ASSERT stops the test here when the header is too short, so the substr below never starts
    // past its end.
    ASSERT_EQ(header.substr(0, fixed.size()), fixed);
    // The moment of formatting: "yyyy-mm-dd   hh:nn:ss", then the empty line.
    const std::string when = header.substr(fixed.size());
    // Ten date characters, three spaces, eight time characters and two CRLF pairs: 25 in all.
    ASSERT_EQ(when.size(), 10u + 3 + 8 + 4) << when;
    EXPECT_TRUE(wiretest::HasDigitShape(when, "dddd-dd-dd   dd:dd:dd\r\n\r\n"));
}

}  // namespace
