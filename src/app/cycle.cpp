// The timed cycle: replication of stories and audio, the lists, filing and the
// posting request; the activity log and the cycle-log entries.
#include <QCoreApplication>
#include <cstdio>

#include "app/capture_window.h"
#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "wirequeue/wire_queue_updater.h"

namespace {

// How long one event pump may take while a replication runs.
constexpr int kPumpMs = 20;

// The FtpSecurity setting: 0 plain FTP, 1 explicit TLS, 2 implicit TLS, 3 SFTP.
TFtpSecurity FtpSecurityFromSetting(std::int32_t value) {
    switch (value) {
        case 1: return TFtpSecurity::ExplicitTls;
        case 2: return TFtpSecurity::ImplicitTls;
        case 3: return TFtpSecurity::Sftp;
        default: return TFtpSecurity::None;
    }
}

}  // namespace

void TCaptureWindow::RunGuarded(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        if (OnApplicationError) {
            OnApplicationError(std::current_exception());
        } else {
            try {
                throw;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "plumwire: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "plumwire: unknown error\n");
            }
        }
    }
}

void TCaptureWindow::Log(const std::string& text) {
    if (view_ != nullptr) view_->WriteLogLine(text);
    if (CycleLogLines.empty())
        CycleLogLines.push_back(" " + text);
    else
        CycleLogLines.push_back(text);
}

void TCaptureWindow::StopBtnClick() {
    StopRequested = true;
    // The story in flight finishes its attempt; no further attempt is made.
    if (PostClient != nullptr) PostClient->StopRetrying();
}

void TCaptureWindow::SetAutoReplicateChecked(bool checked) {
    // Any change of the check box's state runs its handler; setting the same state is no change.
    if (autoChecked_ == checked) return;
    autoChecked_ = checked;
    ControlsChanged();
    AutoReplicateBtnClick();
}

void TCaptureWindow::AutoReplicateBtnClick() { timer1_.SetEnabled(autoChecked_ && replicateEnabled_); }

void TCaptureWindow::ReplicateBtnClick() {
    // The button and the timer are off during a cycle and a posting run; a
    // tick or click that still arrives (queued before) starts nothing.
    if (cycleRunning_ || PostingRunning()) return;

    timer1_.SetEnabled(false);
    timer1_.SetInterval(CycleDelayMs);
    cycleRunning_ = true;
    SetReplicateEnabled(false);
    SetStopEnabled(true);
    CycleLogLines.clear();
    // Cleared once per cycle rather than by each replication run, so that a
    // stop pressed as the story replication ends is not lost to the audio one.
    StopRequested = false;

    bool postingRequested = false;
    try {
        if (view_ != nullptr) view_->ResetScreen();
        bool ok = ReplicateText();
        if (ok) ok = ReplicateAudio();
        if (!ok) {
            timer1_.SetInterval(60000);
            failures_.Replication = true;
        }

        SyncTextList();
        SyncAudioList();

        if (ok && !StopRequested) {
            SelectPendingText();
            SelectPendingAudio();

            Log("");
            if (PendingAudio.empty()) {
                Log("No audio items need to be posted to Quoria.");
            } else {
                Log("Posting " + std::to_string(PendingAudio.size()) + " items to Quoria audio list...");
                while (!PendingAudio.empty()) {
                    FileAudio(AudioListName);
                    if (!PendingAudio.empty()) PendingAudio.erase(PendingAudio.begin());
                }
                // Saved at once, so a crash never files the same clips twice.
                SaveAudioList();
            }

            Log("");
            if (PendingText.empty()) {
                Log("No text items need to be posted to Quoria.");
            } else {
                Log("Posting " + std::to_string(PendingText.size()) + " text items to Quoria...");
                RequestPosting();
                postingRequested = true;
            }
        }
    } catch (...) {
        if (!postingRequested) PendingText.clear();
        FinishCycle();
        throw;
    }
    if (!postingRequested) PendingText.clear();
    FinishCycle();
}

void TCaptureWindow::FinishCycle() {
    cycleRunning_ = false;
    SetProgress(0);
    const bool idle = PendingText.empty();
    SetReplicateEnabled(idle && SettingsLoaded && (!UseXmlFiles || XslLoaded));
    timer1_.SetEnabled(autoChecked_ && replicateEnabled_);
    if (timer1_.Enabled()) {
        Log("");
        Log("Next replication in " + std::to_string(timer1_.Interval() / 60000) + " minutes.");
    }
    if (idle) WriteCycleLogEntry();
    SetStopEnabled(!idle);
    if (idle) Q_EMIT BecameIdle();
}

bool TCaptureWindow::ReplicateText() {
    Log("Starting text file replication at " + pw::DateTimeToStr(pw::Now()));
    return RunReplicator(FeedPath, TextCacheFolder, UseXmlFiles ? "*.xml" : "*.txt");
}

bool TCaptureWindow::ReplicateAudio() {
    if (!DownloadAudio) {
        Log("Audio file replication is disabled, no audio downloaded.");
        return true;
    }
    Log("Starting audio file replication at " + pw::DateTimeToStr(pw::Now()));
    return RunReplicator(FeedPath, AudioCacheFolder, std::string("*") + (AudioFileXmlFileName ? ".mp3" : ".mp2"));
}

bool TCaptureWindow::RunReplicator(const std::string& sourcePath, const std::string& destinationFolder,
                                   const std::string& fileMask) {
    try {
        const bool useFtp = settings_.GetBool(kSection, "UseFtp", sourcePath.find('\\') == std::string::npos);
        TCustomReplicateFiles* replicator = nullptr;
        if (useFtp) {
            TReplicateFtpToLocal& ftp = replicateFtp_;
            ftp.SetSourceFileMask(fileMask);
            ftp.SetDestinationPath(destinationFolder);
            ftp.SetServerName(FtpHost);
            ftp.SetSourcePath(sourcePath);
            ftp.SetUserName(FtpUser);
            ftp.SetUserPassword(FtpPassword);
            ftp.SetFtpIgnoreYear(true);
            ftp.SetUseSystemDefaults(settings_.GetBool(kSection, "FtpUseSystemDefaults", false));
            ftp.SetUsePassiveFtp(settings_.GetBool(kSection, "FtpUsePassiveMode", false));
            // Encrypted feeds: the way of connecting (a prefix in the host
            // setting wins), and what the server's certificate or key is checked against.
            ftp.SetSecurity(FtpSecurityFromSetting(settings_.GetInteger(kSection, "FtpSecurity", 0)));
            ftp.SetCaFile(settings_.GetValue(kSection, "FtpCaFile", ""));
            ftp.SetKnownHostsFile(settings_.GetValue(kSection, "FtpKnownHostsFile", ""));
            ftp.SetPinnedKey(settings_.GetValue(kSection, "FtpPinnedKey", ""));
            ftp.SetSshKeyFile(settings_.GetValue(kSection, "FtpSshKeyFile", ""));
            replicator = &ftp;
        } else {
            TReplicateLocal& local = replicateLocal_;
            local.SetSourceFileMask(fileMask);
            local.SetSourcePath(sourcePath);
            local.SetDestinationPath(destinationFolder);
            replicator = &local;
        }
        // Files changed less than this many seconds ago are still arriving: left for a later cycle.
        replicator->SetMinFileAge(settings_.GetInteger(kSection, "MinFileAge", 0));
        replicator->Replicate();
        Log(replicator->StatusText(replicator->LastStatus()));
        // Why a connection failed (wrong password, unknown host key, TLS handshake).
        if (useFtp && replicator->LastStatus() != 0 && !replicateFtp_.LastErrorText().empty())
            Log(replicateFtp_.LastErrorText());
        Log("");
        return replicator->LastStatus() == 0;
    } catch (const std::exception&) {
        return false;
    }
}

void TCaptureWindow::ConnectReplicatorEvents(TCustomReplicateFiles& replicator) {
    replicator.OnCopyStartFile = [this](TCustomReplicateFiles&, const std::string& fileName,
                                        std::int64_t fileSize, int filesToCopy, int fileIndex,
                                        bool& abortNow) {
        ReplicateFtpToLocal1CopyStartFile(fileName, fileSize, filesToCopy, fileIndex, abortNow);
    };
    replicator.OnCopyFileProg = [this](TCustomReplicateFiles&, double percent, bool& abortNow) {
        ReplicateFtpToLocal1CopyFileProg(percent, abortNow);
    };
    replicator.OnDeleteFile = [this](TCustomReplicateFiles&, const std::string& fileName, bool& abortNow) {
        ReplicateFtpToLocal1DeleteFile(fileName, abortNow);
    };
    replicator.OnSkippedFile = [this](TCustomReplicateFiles&, const std::string& fileName,
                                      const std::string& reason) { ReplicatorSkippedFile(fileName, reason); };
    // A transfer that waits (or a server that stalls) still lets the window
    // work, and Stop reaches the run within a fraction of a second.
    replicator.OnWaiting = [this](TCustomReplicateFiles&, bool& abortNow) {
        PumpEvents();
        abortNow = abortNow || StopRequested;
    };
}

void TCaptureWindow::ReplicateFtpToLocal1CopyStartFile(const std::string& fileName, std::int64_t fileSize,
                                                       int filesToCopy, int fileIndex, bool& abortNow) {
    Log("Downloading " + std::to_string(fileIndex) + " of " + std::to_string(filesToCopy) + " \"" + fileName +
        "\". Byte Count: " + std::to_string(fileSize));
    SetProgress(0);
    abortNow = StopRequested;
    PumpEvents();
    abortNow = abortNow || StopRequested;
}

void TCaptureWindow::ReplicateFtpToLocal1CopyFileProg(double percentCompleted, bool& abortNow) {
    SetProgress(static_cast<int>(percentCompleted));
    abortNow = StopRequested;
    PumpEvents();
    abortNow = abortNow || StopRequested;
}

void TCaptureWindow::ReplicateFtpToLocal1DeleteFile(const std::string& fileName, bool& abortNow) {
    Log("Deleted \"" + fileName + "\".");
    SetProgress(0);
    abortNow = StopRequested;
    PumpEvents();
    abortNow = abortNow || StopRequested;
}

void TCaptureWindow::ReplicatorSkippedFile(const std::string& fileName, const std::string& reason) {
    Log("Skipped \"" + fileName + "\": " + reason);
}

void TCaptureWindow::PumpEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpMs);
}

void TCaptureWindow::WriteCycleLogEntry(const std::string& keywords) {
    CycleLogItem.Category = 'A';
    CycleLogItem.Priority = '1';
    const std::string title =
        keywords.empty() ? "Log " + pw::FormatDateTime("DDDD HH-NN", pw::Now()) : keywords;
    CycleLogItem.SetKeyWords(WireQueueTitle(title));
    CycleLogItem.SetVersion("");
    CycleLogItem.SetSource("DER_IZU");
    std::string body;
    for (const std::string& line : CycleLogLines) {
        body += line;
        body += "\r\n";
    }
    CycleLogItem.SetBody(body);
    CycleLogItem.DateTime = pw::Now();
    try {
        AppendToWireQueue(LogFileName, &CycleLogItem, true);
    } catch (const std::exception&) {
        // Best effort: a log file that cannot take the entry drops the lines.
    }
    CycleLogLines.clear();
}
