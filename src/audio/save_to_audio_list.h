#pragma once
// Filing one audio clip into the station's audio list: the source (MPEG audio,
// a wave file or raw 16-bit PCM) becomes 16-bit PCM, optionally converted to a
// set rate and channel count; an entry is reserved in the recording state, the
// wave file and its plot file are written under the entry's id, and the entry
// is finished with the real length and size. Any failure after the entry
// exists cancels it, removes the clip's files and is written to the debug log.
// Renaming a filed clip is TQrDeleteFromAudioList::RenameClip.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/media_list_errors.h"
#include "platform/bytestream.h"

class TWaveReaderStream;
class TFRMP3DecodeStream;
class TAcmDecoderStream;
class TAcmEncoderStream;
class TReadAheadStream;
class TAudioListUpdater;
class TWaveFormatEx;

class TQrSaveToAudioList {
public:
    TQrSaveToAudioList(std::string listPath, bool sourceIsMp3, std::int64_t sourceSize,
                       pw::ByteStream* source, std::string clipName, std::string userName);
    virtual ~TQrSaveToAudioList();
    TQrSaveToAudioList(const TQrSaveToAudioList&) = delete;
    TQrSaveToAudioList& operator=(const TQrSaveToAudioList&) = delete;

    std::string ListPath;
    pw::ByteStream* Source;  // not owned
    std::int64_t SourceSize;
    bool AcceptCompressed = true;
    std::function<void(TQrSaveToAudioList& saver, double percent)> OnProgress;
    std::atomic<bool> Aborted{false};
    std::int32_t FiledId = 0;
    std::string UserName;
    std::string ClipName;
    std::string Description;
    bool MakeRoom = false;
    bool ConvertFormat = false;
    std::uint32_t SampleRate = 22050;
    std::uint16_t Channels = 1;
    bool SourceIsMp3;
    bool SourceIsRaw = false;
    std::uint32_t RawSampleRate = 44100;
    bool RawStereo = false;
    std::string PlotFileName;

    // Files the clip and sets FiledId, or raises (the texts of the failures
    // stand beside the code that raises them).
    void Execute();

protected:
    // Creates the clip's wave file (emptying an existing one), open for reading
    // and writing. A seam for tests that need a disk that fails.
    virtual std::unique_ptr<pw::ByteStream> CreateClipFile(const std::string& path);

private:
    void WriteWaveFile(const std::string& path, pw::ByteStream& stage, const TWaveFormatEx& format,
                       std::int64_t size, std::int64_t& fileSize, std::int64_t& dataBytes);
    // waveFd: the wave file's descriptor, to start its disk writes early (-1: none).
    void CopyAudio(const std::string& wavePath, pw::ByteStream& stage, pw::ByteStream& writer,
                   int waveFd, const TWaveFormatEx& format, std::int64_t size, std::int64_t& copied);
    void Cancel(std::int32_t id);
    void FreeStages();

    std::unique_ptr<TWaveReaderStream> waveReader_;
    std::unique_ptr<TFRMP3DecodeStream> mp3Stream_;
    std::unique_ptr<TAcmDecoderStream> acmDecoder_;
    std::unique_ptr<TReadAheadStream> decodeAhead_;  // decodes on its own thread
    std::unique_ptr<TAcmEncoderStream> acmEncoder_;
};

namespace audiolist {
// A local path as the station's programs see it: under a folder that the path
// map (SetWindowsPathMap) mounts here, its Windows form (the map's Windows
// prefix, "\" between folders); any other path unchanged.
std::string StationPath(const std::string& localPath);
}  // namespace audiolist

class TQrDeleteFromAudioList {
public:
    // Renames the clip; raises when the list cannot be opened or refuses.
    void RenameClip(const std::string& listPath, std::int32_t id, const std::string& newName);
};

// An audio list opened for one change: the file (read and write) and an
// updater with this program's lock. Raises pw::EFileError when the file cannot
// be opened and "Unable to access the specified media list. " + the code's
// text when the updater refuses it. Closes everything when it goes.
class TAudioListChange {
public:
    explicit TAudioListChange(const std::string& listPath);
    ~TAudioListChange();
    TAudioListChange(const TAudioListChange&) = delete;
    TAudioListChange& operator=(const TAudioListChange&) = delete;
    TAudioListUpdater& Updater() { return *updater_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    TAudioListUpdater* updater_;
};
