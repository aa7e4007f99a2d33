// The rate-conversion settings through a whole cycle: a 44.1 kHz mono MP2 clip
// is filed at the rate and channel count the settings ask for (or as it came
// when conversion is off), and settings the converter cannot take fail the
// clip with their message, counting an attempt, without filing anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "app_fixture.h"
#include "platform/files.h"
#include "support/wirestore_server.h"

namespace {

class AudioConversionCycle : public testing::Test, public apptest::HomeFixture {
protected:
    pwtest::TempDir feed;
    pwtest::WireStoreServer store;
};

TEST_F(AudioConversionCycle, TheSettingsDecideTheFiledRateAndChannels) {
    struct Case {
        const char* settings;
        bool filed;
        std::int32_t rate;
        std::uint16_t channels;
    };
    const std::vector<Case> cases = {
        {"QrAudioRateConvertIncoming=1\r\nQrAudioRateConvertSampleRate=22050\r\nQrAudioRateConvertSampleChannels=1\r\n",
         true, 22050, 1},
        {"QrAudioRateConvertIncoming=1\r\nQrAudioRateConvertSampleRate=48000\r\nQrAudioRateConvertSampleChannels=2\r\n",
         true, 48000, 2},
        {"QrAudioRateConvertIncoming=0\r\nQrAudioRateConvertSampleRate=22050\r\n", true, 44100, 1},
        // The guard: no rate, no channels, or more channels than a clip holds.
        {"QrAudioRateConvertIncoming=1\r\nQrAudioRateConvertSampleRate=0\r\n", false, 0, 0},
        {"QrAudioRateConvertIncoming=1\r\nQrAudioRateConvertSampleChannels=0\r\n", false, 0, 0},
        {"QrAudioRateConvertIncoming=1\r\nQrAudioRateConvertSampleChannels=70000\r\n", false, 0, 0},
    };
    feed.write("clip.mp2", pw::ReadFileBytes(pwtest::TestDataPath("audio/tone440_44k_mono.mp2")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // A fresh list and cache each time.
        pw::DeleteFile(home.file("Qr4AudioCacheList.csv"));
        // The memory of filed clips too, or the same clip would count as returning.
        pw::DeleteFile(home.file("Qr4PostedFiles.txt"));
        pw::DeleteFile(AudioCache() + "clip.mp2");
        const std::string list = home.file("Audio.nal");
        pw::DeleteFile(list);
        apptest::MakeAudioList(list);
        WriteConfig("UseFtp=0\r\nBaseUrl=" + feed.path() + "/\r\nWireStorePort=" + store.portText() +
                    "\r\nAudioListName=" + list + "\r\n" + c.settings);
        apptest::RecordingView view;
        TCaptureEngine engine(&view);
        engine.StartUp();
        ASSERT_TRUE(apptest::RunCycle(engine, view));
        EXPECT_TRUE(view.Has("Posting audio \"clip.mp2\"to Quoria..."));

        const std::vector<apptest::ClipInfo> clips = apptest::ReadClips(list);
        const apptest::CacheEntry entry =
            apptest::FindCacheEntry(apptest::ReadCacheList(home.file("Qr4AudioCacheList.csv")), "clip.mp2");
        EXPECT_EQ(entry.attempts, 1);
        if (c.filed) {
            ASSERT_EQ(clips.size(), 1u);
            EXPECT_EQ(clips[0].sampleRate, c.rate);
            EXPECT_EQ(clips[0].channels, c.channels);
            EXPECT_NE(entry.posted, 0);
            EXPECT_EQ(view.Find("Failed to post audio file"), -1);
        } else {
            EXPECT_TRUE(clips.empty());
            EXPECT_EQ(entry.posted, 0);
            EXPECT_TRUE(view.Has("Failed to post audio file to Quoria! "
                                 "Invalid sample rate or channel count in the audio conversion settings!"));
            EXPECT_EQ(engine.Failures().Clips, 1);
        }
    }
}

}  // namespace
