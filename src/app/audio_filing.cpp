// Filing the cycle's pending audio files into the station's audio list.
#include "app/capture_engine.h"
#include "audio/debug_logger.h"
#include "audio/save_to_audio_list.h"
#include "platform/bytestream.h"
#include "platform/paths.h"

bool TCaptureEngine::OpenNextAudio(std::unique_ptr<pw::ByteStream>& stream, std::string& clipName) {
    stream.reset();
    clipName.clear();
    while (!pendingAudio_.empty()) {
        const std::string name = pendingAudio_.front();
        try {
            stream = std::make_unique<pw::FileStream>(AudioCacheFolder + name, pw::FileOpenMode::Read);
            clipName = pw::ChangeFileExt(pw::ExtractFileName(name), "");
            return true;
        } catch (const std::exception&) {
            Log("Unable to access the audio file \"" + name + "\"!");
            RecordStep(true, TJournalStep::Unreadable, name);
            ++failures_.Clips;  // a clip that will never be filed
            pendingAudio_.erase(pendingAudio_.begin());
        }
    }
    return false;
}

void TCaptureEngine::FileAudio(const std::string& listPath) {
    std::unique_ptr<pw::ByteStream> stream;
    std::string clipName;
    if (!OpenNextAudio(stream, clipName)) return;
    const std::string name = pendingAudio_.front();
    // Counted, durably, before the clip can reach the audio list.
    RecordStep(true, TJournalStep::Attempt, name);
    std::int32_t filedId = 0;
    try {
        TQrSaveToAudioList saver(listPath, true, stream->Size(), stream.get(), clipName, FtpUser);
        saver.AcceptCompressed = true;
        saver.MakeRoom = true;
        saver.ConvertFormat = RateConvertIncoming;
        saver.SampleRate = SampleRate;
        saver.Channels = static_cast<std::uint16_t>(RateChannels > 0 ? RateChannels : 1);
        Log("Posting audio \"" + name + "\"to Quoria...");
        saver.Description = name;
        // A rate or channel count of 0 or less is a settings error, never handed to the converter.
        if (RateConvertIncoming &&
            (static_cast<std::int32_t>(SampleRate) <= 0 || RateChannels <= 0 || RateChannels > 0xFFFF)) {
            throw std::runtime_error("Invalid sample rate or channel count in the audio conversion settings!");
        }
        saver.Execute();
        filedId = saver.FiledId;
    } catch (const std::exception& e) {
        RecordStep(true, TJournalStep::Failed, name);
        ++failures_.Clips;
        ++lastCycle_.ClipsFailed;
        Log(std::string("Failed to post audio file to Quoria! ") + e.what());
        // Every filing failure reaches the debug log, also those before the clip's entry existed.
        QfsDebugLog("FileAudio - \"" + name + "\" " + e.what());
        return;
    }
    RecordStep(true, TJournalStep::Done, name, filedId);
    ++lastCycle_.ClipsFiled;
}
