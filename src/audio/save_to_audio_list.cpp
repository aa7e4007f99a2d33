#include "audio/save_to_audio_list.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "audio/acm_conversion.h"
#include "audio/audio_list_file.h"
#include "audio/audio_list_updater.h"
#include "audio/debug_logger.h"
#include "audio/mp3_decode_stream.h"
#include "audio/plot_file.h"
#include "audio/read_ahead_stream.h"
#include "audio/wave_format.h"
#include "audio/wave_stream.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// Audio is copied in blocks of a quarter megabyte (about 1.5 s of 44.1 kHz
// stereo): few write calls, and the plot takes whole blocks in place.
constexpr std::int64_t kCopyBlockSize = 256 * 1024;
// The wave's disk writes are started every megabyte as the audio is written,
// so that the sync at the end waits only for the last of them.
constexpr std::int64_t kWritebackStep = 1 << 20;

// Starts writing the file's dirty pages to the disk without waiting for them
// (the durable sync stays the Flush at the end).
void StartWriteback(int fd) {
    if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::uint32_t Low32(std::int64_t v) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

}  // namespace

// ---- Paths as the station sees them ------------------------------------------------

std::string audiolist::StationPath(const std::string& localPath) {
    for (const auto& [windowsPrefix, localPrefix] : WindowsPathMap()) {
        std::string mount = localPrefix;
        std::replace(mount.begin(), mount.end(), '\\', '/');
        while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
        if (mount.empty() || localPath.compare(0, mount.size(), mount) != 0) continue;
        // The mount must end at a folder boundary.
        if (localPath.size() > mount.size() && localPath[mount.size()] != '/' && mount != "/") continue;
        std::string rest = localPath.substr(mount.size());
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        std::string station = windowsPrefix;
        if (!rest.empty()) {
            while (!station.empty() && (station.back() == '\\' || station.back() == '/')) station.pop_back();
            station += '\\' + rest;
        }
        std::replace(station.begin(), station.end(), '/', '\\');
        return station;
    }
    return localPath;
}

// ---- Opening the list for one change ----------------------------------------------

struct TAudioListChange::Impl {
    explicit Impl(const std::string& path) : file(path, pw::FileOpenMode::ReadWrite) {}
    pw::FileStream file;
    TAudioListUpdater updater;
};

TAudioListChange::TAudioListChange(const std::string& listPath)
    : impl_(std::make_unique<Impl>(listPath)), updater_(&impl_->updater) {
    impl_->updater.OnLock = FileRangeLockCallback();
    const int rc = impl_->updater.Open(&impl_->file, listPath);
    if (rc != 0) {
        throw std::runtime_error("Unable to access the specified media list. " +
                                 MediaListErrorText(rc));
    }
}

TAudioListChange::~TAudioListChange() {
    if (impl_) impl_->updater.Close();
}

// ---- TQrSaveToAudioList ------------------------------------------------------------

TQrSaveToAudioList::TQrSaveToAudioList(std::string listPath, bool sourceIsMp3,
                                       std::int64_t sourceSize, pw::ByteStream* source,
                                       std::string clipName, std::string userName)
    : ListPath(std::move(listPath)),
      Source(source),
      SourceSize(sourceSize),
      UserName(std::move(userName)),
      ClipName(std::move(clipName)),
      SourceIsMp3(sourceIsMp3) {}

TQrSaveToAudioList::~TQrSaveToAudioList() { FreeStages(); }

void TQrSaveToAudioList::FreeStages() {
    acmEncoder_.reset();
    decodeAhead_.reset();  // joins the decoding thread before its stages go
    acmDecoder_.reset();
    waveReader_.reset();
    mp3Stream_.reset();
}

std::unique_ptr<pw::ByteStream> TQrSaveToAudioList::CreateClipFile(const std::string& path) {
    if (pw::FileExists(path) && !pw::DeleteFile(path)) {
        throw pw::EFileError("Cannot create \"" + path + "\". The old file cannot be removed.");
    }
    return std::make_unique<pw::FileStream>(path, pw::FileOpenMode::CreateNew);
}

void TQrSaveToAudioList::Cancel(std::int32_t id) {
    TAudioListChange list(ListPath);
    const int rc = list.Updater().CancelRecording(id);
    if (rc != 0) {
        throw std::runtime_error("The specified media list refused to cancel the recording. " +
                                 MediaListErrorText(rc));
    }
}

void TQrSaveToAudioList::CopyAudio(const std::string& wavePath, pw::ByteStream& stage,
                                   pw::ByteStream& writer, int waveFd, const TWaveFormatEx& format,
                                   std::int64_t size, std::int64_t& copied) {
    // PCM straight from the decoding thread is taken where it lies, without a block.
    auto* ahead = dynamic_cast<TReadAheadStream*>(&stage);
    std::unique_ptr<unsigned char[]> block(ahead ? nullptr : new unsigned char[kCopyBlockSize]);
    TPlotFileExt plot(1000, 8192, 1024);
    plot.FileName = PlotFileName;
    // The name inside the plot is its path as the station's programs see it.
    plot.Open(audiolist::StationPath(PlotFileName), static_cast<int>(format.samplesPerSec), format.channels, 2);
    auto finishPlot = [&] {
        StartWriteback(waveFd);  // the wave's last pages go to the disk while the plot is synced
        plot.WriteFlush();
        plot.Close();
        if (Aborted) pw::DeleteFile(PlotFileName);
    };
    std::int64_t writebackAt = kWritebackStep;
    try {
        for (;;) {
            const unsigned char* piece = block.get();
            const std::int64_t got = ahead ? ahead->Borrow(piece, kCopyBlockSize)
                                           : stage.Read(block.get(), kCopyBlockSize);
            if (got <= 0) break;
            plot.WriteAndLoad(piece, static_cast<size_t>(got));
            const std::int64_t written = writer.Write(piece, got);
            if (written > 0) copied += written;
            if (written != got) {
                throw pw::EFileError("Cannot write the audio file \"" + wavePath + "\": only " +
                                     std::to_string(std::max<std::int64_t>(written, 0)) + " of " +
                                     std::to_string(got) + " bytes were written.");
            }
            if (copied >= writebackAt) {
                StartWriteback(waveFd);
                writebackAt = copied + kWritebackStep;
            }
            if (OnProgress)
                OnProgress(*this, size > 0 ? static_cast<double>(copied) * 100.0 / size : 100.0);
            if (Aborted) break;
        }
    } catch (...) {
        finishPlot();
        throw;
    }
    finishPlot();
}

void TQrSaveToAudioList::WriteWaveFile(const std::string& path, pw::ByteStream& stage,
                                       const TWaveFormatEx& format, std::int64_t size,
                                       std::int64_t& fileSize, std::int64_t& dataBytes) {
    std::unique_ptr<pw::ByteStream> file = CreateClipFile(path);
    auto* fileStream = dynamic_cast<pw::FileStream*>(file.get());
    std::int64_t copied = 0;
    {
        TWaveWriterStream writer(file.get(), Low32(size), format, true);
        CopyAudio(path, stage, writer, fileStream ? fileStream->Handle() : -1, format, size, copied);
        if (const int rc = writer.Close(); rc != 0) throw EWaveStream(rc);
        dataBytes = writer.AudioBytesWritten();
    }
    if (!file->Flush())
        throw pw::EFileError("Cannot write the audio file \"" + path + "\" to the disk.");
    fileSize = file->Size();
    if (fileStream && !fileStream->Close()) {
        throw pw::EFileError("Cannot close the audio file \"" + path + "\".");
    }
    file.reset();
}

void TQrSaveToAudioList::Execute() {
    struct StageGuard {
        TQrSaveToAudioList& s;
        ~StageGuard() { s.FreeStages(); }
    } stageGuard{*this};

    // 1-4: the stages that turn the source into 16-bit PCM of the wanted format.
    Aborted = false;
    FiledId = 0;
    if (SourceIsMp3) {
        mp3Stream_ = std::make_unique<TFRMP3DecodeStream>(Source, SourceSize, false);
    } else if (!SourceIsRaw) {
        waveReader_ = std::make_unique<TWaveReaderStream>(Source, false);
    }
    TWaveFormatEx format;
    pw::ByteStream* stage = nullptr;
    std::int64_t size = 0;
    if (SourceIsMp3) {
        if (!AcceptCompressed)
            throw std::runtime_error("Server settings require uncompressed wave audio!");
        format = mp3Stream_->OutputFormat();
        stage = mp3Stream_.get();
        size = mp3Stream_->Size();
    } else if (SourceIsRaw) {
        format = TWaveFormatEx::Pcm(RawStereo ? 2 : 1, RawSampleRate, 16);
        stage = Source;
        size = SourceSize;
    } else {
        format = waveReader_->Format();
        stage = waveReader_.get();
        size = waveReader_->Size();
    }
    if (format.formatTag != TWaveFormatEx::kTagPcm) {
        if (!AcceptCompressed)
            throw std::runtime_error("Server settings require uncompressed wave audio!");
        acmDecoder_ = std::make_unique<TAcmDecoderStream>(&format, stage,
                                                          static_cast<std::int32_t>(Low32(size)));
        format = acmDecoder_->OutputFormat();
        stage = acmDecoder_.get();
        size = acmDecoder_->Size();
    }
    // Decoding runs on a thread of its own from here on, ahead of the
    // conversion, the plot and the writing on this one. Its failures are
    // raised here, by the read that reaches them.
    if (mp3Stream_ || acmDecoder_) {
        try {
            decodeAhead_ = std::make_unique<TReadAheadStream>(stage);
            stage = decodeAhead_.get();
        } catch (const std::system_error&) {
            // No thread to be had: this one decodes, as it always could.
        }
    }
    // The list and the plot take 2 bytes per sample: other depths always go
    // through the encoder, also when no conversion is asked for.
    const bool convert =
        ConvertFormat && (format.channels != Channels || format.samplesPerSec != SampleRate);
    if (convert || format.bitsPerSample != 16) {
        const TWaveFormatEx target =
            convert ? TWaveFormatEx::Pcm(Channels, SampleRate, 16)
                    : TWaveFormatEx::Pcm(format.channels, format.samplesPerSec, 16);
        acmEncoder_ = std::make_unique<TAcmEncoderStream>(
            format, static_cast<std::int64_t>(Low32(size)), stage, target);
        format = acmEncoder_->OutputFormat();
        stage = acmEncoder_.get();
        size = acmEncoder_->Size();
    }

    // 5-7: reserve the entry.
    // Room for an estimate that is somewhat low; no estimate at all reserves
    // Size 0, which the list takes as its largest clip.
    const std::int64_t reserve = size > 0 ? size + size / 10 + 128 : 0;
    TAudioClipTransferObject clip;
    clip.Id = 0;
    clip.LengthMs = 0;
    clip.FormatCode = audiolist::kFormatWave;
    clip.SampleRate = static_cast<std::int32_t>(format.samplesPerSec);
    clip.Channels = format.channels;
    clip.Flags = audiolist::kFlagRecording;
    clip.Name = ClipName;
    clip.Size = static_cast<double>(reserve);
    clip.FiledDate = pw::Now();
    clip.HoldUntil = 0;
    clip.ExtraText.clear();
    clip.UserName = UserName;
    clip.ExtraValue = 0;
    clip.Description = Description;
    std::string wavePath;
    {
        TAudioListChange list(ListPath);
        const int rc = list.Updater().Add(clip, MakeRoom, true);
        if (rc != 0) {
            throw std::runtime_error("Unable to add audio to the specified media list. " +
                                     MediaListErrorText(rc));
        }
        wavePath = list.Updater().FileName(ListPath, clip.Id, clip.FormatCode);
    }
    PlotFileName = pw::ChangeFileExt(wavePath, ".plt");

    // 8-12: write the files and finish, or cancel on any failure.
    try {
        std::int64_t fileSize = 0;
        std::int64_t dataBytes = 0;
        WriteWaveFile(wavePath, *stage, format, size, fileSize, dataBytes);
        if (Aborted) {
            Cancel(clip.Id);
            return;
        }
        const std::int64_t frames = format.blockAlign ? dataBytes / format.blockAlign : 0;
        const double length = format.samplesPerSec
                                  ? static_cast<double>(frames) / format.samplesPerSec * 1000.0
                                  : 0.0;
        clip.LengthMs = static_cast<std::int32_t>(std::nearbyint(length));
        TAudioListChange list(ListPath);
        const int rc =
            list.Updater().FinishRecording(clip.Id, clip.LengthMs, static_cast<double>(fileSize));
        if (rc != 0) {
            throw std::runtime_error("The specified media list refused to accept the audio clip. " +
                                     MediaListErrorText(rc));
        }
        FiledId = clip.Id;
    } catch (...) {
        std::string message = "Unknown exception";
        try {
            throw;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        QfsDebugLog("QrSAveToAudioList.TQrSaveToAudioList.Execute - " + message);
        auto removeStrayFiles = [&] {
            pw::DeleteFile(wavePath);
            pw::DeleteFile(PlotFileName);
        };
        try {
            Cancel(clip.Id);
        } catch (...) {
            removeStrayFiles();
            throw;
        }
        removeStrayFiles();  // cancelling removed them already, unless the folder refused
        throw;
    }
}

// ---- TQrDeleteFromAudioList --------------------------------------------------------

void TQrDeleteFromAudioList::RenameClip(const std::string& listPath, std::int32_t id,
                                        const std::string& newName) {
    TAudioListChange list(listPath);
    const int rc = list.Updater().Rename(id, newName);
    if (rc != 0) {
        throw std::runtime_error("Unable to rename the audio clip in the specified media list. " +
                                 MediaListErrorText(rc));
    }
}
