// The timed cycle: replication of stories and audio, the lists, filing and the
// posting request; the activity log and the cycle-log entries.
#include <QCoreApplication>
#include <cstdio>

#include "app/capture_engine.h"
#include "app/ftp_security_settings.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "wirequeue/wire_queue_updater.h"

namespace {

// How long one event pump may take while a replication runs.
constexpr int kPumpMs = 20;

}  // namespace

void TCaptureEngine::RunGuarded(const std::function<void()>& step) {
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

void TCaptureEngine::Log(const std::string& text) {
    if (BeforeLogLineForTests) BeforeLogLineForTests(text);
    if (host_ != nullptr) host_->WriteLogLine(text);
    if (cycleLogLines_.empty())
        cycleLogLines_.push_back(" " + text);
    else
        cycleLogLines_.push_back(text);
}

void TCaptureEngine::RequestStop() {
    stopRequested_ = true;
    // The story in flight finishes its attempt; no further attempt is made.
    if (postClient_ != nullptr) postClient_->StopRetrying();
}

void TCaptureEngine::SetAutoCycle(bool on) {
    // Setting the same state is no change.
    if (autoCycle_ == on) return;
    autoCycle_ = on;
    ControlsChanged();
    UpdateCycleTimer();
}

void TCaptureEngine::CycleTimerTick() {
    RunGuarded([this] { RunCycle(); });
}

void TCaptureEngine::UpdateCycleTimer() { cycleTimer_.SetEnabled(autoCycle_ && cycleEnabled_); }

void TCaptureEngine::RunCycle() {
    // Running a cycle and the timer are off during a cycle and a posting run; a
    // tick or request that still arrives (queued before) starts nothing.
    if (cycleRunning_ || PostingRunning()) return;

    cycleTimer_.SetEnabled(false);
    cycleTimer_.SetInterval(CycleDelayMs);
    cycleRunning_ = true;
    SetCycleEnabled(false);
    SetStopEnabled(true);
    cycleLogLines_.clear();
    // Cleared once per cycle rather than by each replication run, so that a
    // stop pressed as the story replication ends is not lost to the audio one.
    stopRequested_ = false;
    lastCycle_ = TCycleOutcome{};
    lastCycle_.Ran = true;
    lastCycle_.Started.start();

    bool postingRequested = false;
    try {
        if (host_ != nullptr) host_->ResetScreen();
        bool ok = ReplicateText();
        if (ok) ok = ReplicateAudio();
        if (!ok) {
            cycleTimer_.SetInterval(60000);
            failures_.Replication = true;
            lastCycle_.ReplicationFailed = true;
        }

        SyncTextList();
        SyncAudioList();
        // Stories the operator asked to post again ("--repost") join this cycle.
        ApplyPostAgainRequests();

        if (ok && !stopRequested_) {
            // The downloads are on disk before any of them is filed or posted:
            // a power cut cannot leave a posted story with a cached file lost.
            pw::SyncFileSystemOf(TextCacheFolder);
            SelectPendingText();
            SelectPendingAudio();

            Log("");
            if (pendingAudio_.empty()) {
                Log("No audio items need to be posted to Quoria.");
            } else {
                Log("Posting " + std::to_string(pendingAudio_.size()) + " items to Quoria audio list...");
                while (!pendingAudio_.empty()) {
                    FileAudio(AudioListName);
                    if (!pendingAudio_.empty()) pendingAudio_.erase(pendingAudio_.begin());
                    // One clip at most blocks the event loop (and the service's watchdog).
                    PumpEvents();
                }
                // The outcomes are in the journal already; the lists take them now.
                FoldJournal();
            }

            Log("");
            if (pendingText_.empty()) {
                Log("No text items need to be posted to Quoria.");
            } else {
                Log("Posting " + std::to_string(pendingText_.size()) + " text items to Quoria...");
                RequestPostingRun();
                postingRequested = true;
            }
        }
    } catch (...) {
        if (!postingRequested) pendingText_.clear();
        FinishCycle();
        throw;
    }
    if (!postingRequested) pendingText_.clear();
    FinishCycle();
}

void TCaptureEngine::FinishCycle() {
    cycleRunning_ = false;
    SetProgress(0);
    const bool idle = pendingText_.empty();
    SetCycleEnabled(idle && SettingsLoaded && (!UseXmlFiles || XslLoaded));
    cycleTimer_.SetEnabled(autoCycle_ && cycleEnabled_);
    if (cycleTimer_.Enabled()) {
        Log("");
        Log("Next replication in " + std::to_string(cycleTimer_.Interval() / 60000) + " minutes.");
    }
    if (idle) WriteCycleLogEntry();
    SetStopEnabled(!idle);
    if (idle) EmitIdle();
}

void TCaptureEngine::EmitIdle() {
    if (lastCycle_.Started.isValid()) lastCycle_.DurationMs = lastCycle_.Started.elapsed();
    lastCycle_.Stopped = lastCycle_.Stopped || stopRequested_;
    Q_EMIT BecameIdle();
}

bool TCaptureEngine::ReplicateText() {
    Log("Starting text file replication at " + pw::DateTimeToStr(pw::Now()));
    return RunReplicator(FeedPath, TextCacheFolder, UseXmlFiles ? "*.xml" : "*.txt");
}

bool TCaptureEngine::ReplicateAudio() {
    if (!DownloadAudio) {
        Log("Audio file replication is disabled, no audio downloaded.");
        return true;
    }
    Log("Starting audio file replication at " + pw::DateTimeToStr(pw::Now()));
    return RunReplicator(FeedPath, AudioCacheFolder, std::string("*") + (AudioFileXmlFileName ? ".mp3" : ".mp2"));
}

bool TCaptureEngine::RunReplicator(const std::string& sourcePath, const std::string& destinationFolder,
                                   const std::string& fileMask) {
    try {
        const bool useFtp = UsesFtpSource();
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
            // Read strictly again: settings that are invalid now run nothing.
            TFtpSecuritySettings security;
            if (const TSettingProblem problem = ReadFtpSecuritySettings(settings_, kSection, FtpHost, security);
                problem.Found()) {
                Log("Unable to replicate, the setting \"" + problem.Key + "\" is invalid: " + problem.Reason + ".");
                Log("");
                return false;
            }
            ftp.SetSecurity(security.Security);
            ftp.SetCaFile(security.CaFile);
            ftp.SetKnownHostsFile(security.KnownHostsFile);
            ftp.SetPinnedKey(security.PinnedKey);
            ftp.SetSshKeyFile(security.SshKeyFile);
            ftp.SetSshKeyPassphrase(security.SshKeyPassphrase);
            ftp.SetConnections(settings_.GetInteger(kSection, "FtpConnections", 4));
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
        // A run with problems (files it could not fetch) still succeeded:
        // what arrived is posted and filed, the rest is tried next cycle.
        Log(replicator->OutcomeText());
        // Why a connection failed (wrong password, unknown host key, TLS handshake).
        if (useFtp && replicator->LastStatus() != 0 && !replicateFtp_.LastErrorText().empty())
            Log(replicateFtp_.LastErrorText());
        Log("");
        return replicator->LastStatus() == 0;
    } catch (const std::exception&) {
        return false;
    }
}

void TCaptureEngine::ConnectReplicatorEvents(TCustomReplicateFiles& replicator) {
    replicator.OnCopyStartFile = [this](TCustomReplicateFiles&, const std::string& fileName,
                                        std::int64_t fileSize, int filesToCopy, int fileIndex,
                                        bool& abortNow) {
        OnCopyStartFile(fileName, fileSize, filesToCopy, fileIndex, abortNow);
    };
    replicator.OnCopyFileProg = [this](TCustomReplicateFiles&, double percent, bool& abortNow) {
        OnCopyProgress(percent, abortNow);
    };
    replicator.OnDeleteFile = [this](TCustomReplicateFiles&, const std::string& fileName, bool& abortNow) {
        OnDeleteFile(fileName, abortNow);
    };
    replicator.OnSkippedFile = [this](TCustomReplicateFiles&, const std::string& fileName,
                                      const std::string& reason) { ReplicatorSkippedFile(fileName, reason); };
    replicator.OnFileProblem = [this](TCustomReplicateFiles&, const std::string& fileName,
                                      const std::string& reason) {
        Log("Could not fetch \"" + fileName + "\": " + reason);
    };
    replicator.OnNote = [this](TCustomReplicateFiles&, const std::string& text) { Log(text); };
    // A transfer that waits (or a server that stalls) still lets the host
    // work, and Stop reaches the run within a fraction of a second.
    replicator.OnWaiting = [this](TCustomReplicateFiles&, bool& abortNow) {
        PumpEvents();
        abortNow = abortNow || stopRequested_;
    };
}

void TCaptureEngine::OnCopyStartFile(const std::string& fileName, std::int64_t fileSize,
                                                       int filesToCopy, int fileIndex, bool& abortNow) {
    Log("Downloading " + std::to_string(fileIndex) + " of " + std::to_string(filesToCopy) + " \"" + fileName +
        "\". Byte Count: " + std::to_string(fileSize));
    lastCycle_.BytesDownloaded += fileSize;
    // No reset of the progress bar here: while several files arrive at once
    // it counts the bytes of the whole run.
    abortNow = stopRequested_;
    PumpEvents();
    abortNow = abortNow || stopRequested_;
}

void TCaptureEngine::OnCopyProgress(double percentCompleted, bool& abortNow) {
    SetProgress(static_cast<int>(percentCompleted));
    abortNow = stopRequested_;
    PumpEvents();
    abortNow = abortNow || stopRequested_;
}

void TCaptureEngine::OnDeleteFile(const std::string& fileName, bool& abortNow) {
    Log("Deleted \"" + fileName + "\".");
    SetProgress(0);
    abortNow = stopRequested_;
    PumpEvents();
    abortNow = abortNow || stopRequested_;
}

void TCaptureEngine::ReplicatorSkippedFile(const std::string& fileName, const std::string& reason) {
    Log("Skipped \"" + fileName + "\": " + reason);
}

void TCaptureEngine::PumpEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpMs);
}

void TCaptureEngine::WriteCycleLogEntry(const std::string& keywords) {
    CycleLogItem.Category = 'A';
    CycleLogItem.Priority = '1';
    const std::string title =
        keywords.empty() ? "Log " + pw::FormatDateTime("DDDD HH-NN", pw::Now()) : keywords;
    CycleLogItem.SetKeyWords(WireQueueTitle(title));
    CycleLogItem.SetVersion("");
    CycleLogItem.SetSource("DER_IZU");
    std::string body;
    for (const std::string& line : cycleLogLines_) {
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
    cycleLogLines_.clear();
}
