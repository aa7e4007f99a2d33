// The downloads of the FTP source: one file at a time over the session's
// connection, or several at once over further connections, each file landing
// under its final name only when complete. A download cut off part-way keeps
// its part file under a name that records the file's listed size and date;
// the next run resumes it (REST) when the listing still gives both, and
// starts over otherwise.

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "replicate/file_dates.h"
#include "replicate/ftp_session.h"
#include "replicate/replicate_ftp.h"

namespace {

// Longer names do not fit a file name of the destination's file system.
constexpr size_t kMaxNameBytes = 255;
constexpr char kPartPrefix[] = ".plumwire-r";
constexpr char kPartSuffix[] = ".part";

// The key of a file's part files: a hash of its exact name.
std::string PartKey(const std::string& name) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// ".plumwire-r<key>-<listed size>-<listed date in seconds>.part": the name
// matches no feed mask, and a part file whose size or date differs from the
// listing's is not resumed.
std::string ResumePartName(const TReplicateFileEntry& entry) {
    const long long seconds = std::llround(entry.Info.FileDate * 86400.0);
    return kPartPrefix + PartKey(entry.Name) + "-" + std::to_string(entry.Info.FileSize) + "-" +
           std::to_string(seconds) + kPartSuffix;
}

// The key of a resumable part file's name; empty for any other name.
std::string KeyOfPartName(const std::string& name) {
    const size_t prefix = sizeof kPartPrefix - 1;
    const size_t suffix = sizeof kPartSuffix - 1;
    if (name.size() < prefix + 16 + suffix || name.compare(0, prefix, kPartPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kPartSuffix) != 0 || name[prefix + 16] != '-')
        return {};
    return name.substr(prefix, 16);
}

// Errors that belong to the file asked for, not to the connection: the
// server refused it (5xx to RETR, no such file, no permission) or refused to
// resume it.
// The server would not go on from where a cut-off download ended (no REST,
// or an offset it does not take).
bool IsResumeRefusal(CURLcode rc) {
    return rc == CURLE_BAD_DOWNLOAD_RESUME || rc == CURLE_FTP_COULDNT_USE_REST || rc == CURLE_RANGE_ERROR;
}

bool IsFileRefusal(CURLcode rc) {
    switch (rc) {
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_BAD_DOWNLOAD_RESUME:
        case CURLE_FTP_COULDNT_USE_REST:
        case CURLE_RANGE_ERROR:
            return true;
        default:
            return false;
    }
}

std::int64_t ContentLength(CURL* curl) {
    curl_off_t size = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) return -1;
    return size;
}

}  // namespace

size_t WriteFtpDownload(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<TDownloadSink*>(user);
    const size_t n = size * count;
    if (!sink->Part->Write(data, n)) {
        sink->WriteFailed = true;
        sink->WriteErrno = errno;
        return 0;
    }
    sink->Written += n;
    if (sink->ListedSize != 0 && sink->Progress) {
        try {
            sink->Progress(static_cast<double>(sink->Total()) / sink->ListedSize * 100.0, sink->Abort);
        } catch (...) {
            sink->Error = std::current_exception();
            return 0;
        }
    }
    // Stops after the block in hand; the transfer then fails.
    return sink->Abort ? 0 : n;
}

int TReplicateFtpToLocal::ListDestination(TReplicateFileList& list) {
    PartFiles_.clear();
    const int status = TReplicateToLocalFolder::ListDestination(list);
    if (status != kReplicateOk) return status;
    // Part files of cut-off downloads are ours, not files of the mirror.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const TReplicateFileEntry& entry) {
                                  const std::string key = KeyOfPartName(entry.Name);
                                  if (key.empty()) return false;
                                  PartFiles_[key] = entry.Name;
                                  return true;
                              }),
               list.end());
    return kReplicateOk;
}

void TReplicateFtpToLocal::DropUnusedPartFiles() {
    // After a complete run, a part file no download took belongs to a file
    // that left the server or was fetched whole meanwhile.
    for (const auto& [key, name] : PartFiles_)
        if (pw::IsSafeFileName(name)) ::unlink(pw::JoinPath(DestinationFolder(), name).c_str());
    PartFiles_.clear();
}

int TReplicateFtpToLocal::BeginDownload(TFtpDownload& d, const TReplicateFileEntry& entry) {
    if (!Session_ || !pw::IsSafeFileName(entry.Name)) return kReplicateReadFailed;
    if (entry.Name.size() > kMaxNameBytes)
        return ReportProblem(entry.Name, "The name is longer than " + std::to_string(kMaxNameBytes) +
                                             " bytes, too long for a file name here; the file was not fetched.");
    const std::string folder = DestinationFolder();
    const std::string partName = ResumePartName(entry);
    // A part file of an older version of this file cannot be resumed.
    if (const auto found = PartFiles_.find(PartKey(entry.Name)); found != PartFiles_.end()) {
        if (found->second != partName) ::unlink(pw::JoinPath(folder, found->second).c_str());
        PartFiles_.erase(found);
    }
    d.Part.Discard();
    d.Sink = TDownloadSink{};
    if (!d.Part.OpenToResume(pw::JoinPath(folder, partName)))
        return ReportProblem(entry.Name, "Cannot create a file in \"" + folder + "\". " + pw::SystemErrorText(errno));
    std::uint64_t resumeFrom = d.Part.Size();
    if (resumeFrom > entry.Info.FileSize) {
        d.Part.Truncate();
        resumeFrom = 0;
    }
    d.Sink.Part = &d.Part;
    d.Sink.ListedSize = entry.Info.FileSize;
    d.Sink.Resumed = resumeFrom;
    d.Probing = false;
    d.Url = Session_->FolderUrl + EscapeFtpName(d.Curl, entry.Name);
    // FTP: no SIZE before each RETR, a round trip per file; the bytes are
    // checked against the listing afterwards instead. Resuming needs the
    // SIZE (libcurl checks the offset against it before REST). SFTP learns
    // the size from the file handle it opens anyway.
    const bool ftp = Session_->Security != TFtpSecurity::Sftp;
    curl_easy_setopt(d.Curl, CURLOPT_IGNORE_CONTENT_LENGTH, ftp && resumeFrom == 0 ? 1L : 0L);
    curl_easy_setopt(d.Curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeFrom));
    curl_easy_setopt(d.Curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(d.Curl, CURLOPT_URL, d.Url.c_str());
    curl_easy_setopt(d.Curl, CURLOPT_WRITEFUNCTION, WriteFtpDownload);
    curl_easy_setopt(d.Curl, CURLOPT_WRITEDATA, &d.Sink);
    if (d.ErrorBuffer != nullptr) d.ErrorBuffer[0] = 0;
    return kReplicateOk;
}

int TReplicateFtpToLocal::EndDownload(TFtpDownload& d, const TReplicateFileEntry& entry, int result,
                                      bool& checkSize) {
    const auto rc = static_cast<CURLcode>(result);
    checkSize = false;
    if (d.Sink.Error) std::rethrow_exception(d.Sink.Error);  // part file removed on the way out
    if (d.Sink.WriteFailed) {
        const std::string path = d.Part.TempPath();
        d.Part.Discard();
        return ReportProblem(entry.Name, "Cannot write \"" + path + "\". " + pw::SystemErrorText(d.Sink.WriteErrno));
    }
    if (d.Sink.Abort) {
        d.Part.Keep();  // resumed by a later run
        return kReplicateAborted;
    }
    if (rc != CURLE_OK) {
        if (IsFileRefusal(rc)) {
            d.Part.Discard();
            return ReportProblem(entry.Name, "The server did not send the file (" + d.ErrorText(rc) +
                                                 "); it is tried again in the next run.");
        }
        // The connection failed part-way: a failed read, never a short file.
        // What arrived is kept for the next run to resume.
        if (d.Sink.Total() > 0) d.Part.Keep(); else d.Part.Discard();
        LastErrorText_ = d.ErrorText(rc);
        return kReplicateReadFailed;
    }
    const bool ftp = Session_->Security != TFtpSecurity::Sftp;
    if (ftp && static_cast<std::uint32_t>(d.Sink.Total()) != entry.Info.FileSize) {
        // Either the file changed since the listing (then the server's size
        // now is what arrived) or the transfer ended early behind a "226".
        checkSize = true;
        return kReplicateOk;
    }
    return CommitDownload(d, entry);
}

int TReplicateFtpToLocal::CheckSizeAndCommit(TFtpDownload& d, const TReplicateFileEntry& entry,
                                             std::int64_t serverSize) {
    if (serverSize >= 0 && static_cast<std::uint64_t>(serverSize) != d.Sink.Total()) {
        d.Part.Discard();
        LastErrorText_ = "Received " + std::to_string(d.Sink.Total()) + " bytes of \"" + entry.Name +
                         "\", but the server gives its size as " + std::to_string(serverSize) + ".";
        return kReplicateReadFailed;
    }
    return CommitDownload(d, entry);
}

int TReplicateFtpToLocal::CommitDownload(TFtpDownload& d, const TReplicateFileEntry& entry) {
    struct timespec lastWrite {};
    const struct timespec* stamp = nullptr;
    if (entry.Info.FileDate != 0) {
        std::int64_t secs = 0;
        long nsec = 0;
        pw::DateTimeToUnix(pw::LocalToUtc(entry.Info.FileDate), secs, nsec);
        lastWrite.tv_sec = static_cast<time_t>(secs);
        lastWrite.tv_nsec = nsec;
        stamp = &lastWrite;
    }
    switch (d.Part.Commit(pw::JoinPath(DestinationFolder(), entry.Name), stamp)) {
        case pw::TPartFile::ECommit::Ok:
            return kReplicateOk;
        case pw::TPartFile::ECommit::WriteFailed:
            return ReportProblem(entry.Name, "Cannot write the file. " + pw::SystemErrorText(errno));
        case pw::TPartFile::ECommit::RenameFailed:
        default:
            return ReportProblem(entry.Name, "Cannot put the file in place. " + pw::SystemErrorText(errno));
    }
}

int TReplicateFtpToLocal::CopyFile(const std::string& fileName, const TReplicateFileInfo& info) {
    DoCopyFileProg(0, RunAbortFlag());
    if (RunAbortFlag()) return kReplicateAborted;
    TReplicateFileEntry entry;
    entry.Name = fileName;
    entry.Info = info;
    const int status = Download(entry);
    if (status != kReplicateOk) return status;
    DoCopyFileProg(100, RunAbortFlag());
    return kReplicateOk;
}

int TReplicateFtpToLocal::Download(const TReplicateFileEntry& entry) {
    bool downloadAbort = false;
    DoCopyFileProg(0, downloadAbort);
    if (downloadAbort) return kReplicateAborted;
    if (!Session_) return kReplicateReadFailed;

    TFtpDownload d;
    d.Multi = Session_->Multi;
    d.Curl = Session_->Curl;
    d.ErrorBuffer = Session_->ErrorBuffer;
    if (const int status = BeginDownload(d, entry); status != kReplicateOk) return status;
    d.Sink.Progress = [this](double percent, bool& abort) { DoCopyFileProg(percent, abort); };
    CURLcode rc = Session_->Perform();
    if (IsResumeRefusal(rc) && d.Sink.Resumed > 0 && d.Sink.Written == 0 && !Session_->AbortedByWaiting) {
        // A server that cannot resume: the file starts over at once (the
        // part file goes), rather than waiting a cycle for a fresh start.
        d.Part.Discard();
        if (const int status = BeginDownload(d, entry); status != kReplicateOk) return status;
        d.Sink.Progress = [this](double percent, bool& abort) { DoCopyFileProg(percent, abort); };
        rc = Session_->Perform();
    }
    if (Session_->AbortedByWaiting && !d.Sink.Error) {
        d.Part.Keep();
        return kReplicateAborted;
    }
    bool checkSize = false;
    const int status = EndDownload(d, entry, rc, checkSize);
    if (!checkSize) return status;
    // The size the server gives now (FTP SIZE); -1 when it gives none.
    PrepareSizeQuery(d.Curl);
    const CURLcode sizeRc = Session_->Perform();
    curl_easy_setopt(d.Curl, CURLOPT_NOBODY, 0L);
    if (Session_->AbortedByWaiting) return kReplicateAborted;
    return CheckSizeAndCommit(d, entry, sizeRc == CURLE_OK ? ContentLength(d.Curl) : -1);
}

int TReplicateFtpToLocal::CopyList(const TReplicateFileList& files) {
    int status = kReplicateOk;
    if (Connections_ <= 1 || files.size() <= 1 || !Session_) {
        status = TReplicateToLocalFolder::CopyList(files);
    } else {
        bool refused = false;
        int connections = 0;
        status = CopyInParallel(files, refused, connections);
        if (refused)
            Note("The server refused connections beyond " + std::to_string(connections) +
                 "; the run went on with " + (connections == 1 ? "one." : std::to_string(connections) + "."));
    }
    if (status == kReplicateOk && !RunAbortFlag()) DropUnusedPartFiles();
    return status;
}

int TReplicateFtpToLocal::CopyInParallel(const TReplicateFileList& files, bool& refused, int& connections) {
    using Clock = std::chrono::steady_clock;
    const size_t count = files.size();
    CURLM* multi = Session_->Multi;
    // Slot 0 is the session's own handle; the others are copies of it with
    // their own error buffers, each bringing a connection of its own.
    std::vector<std::unique_ptr<TFtpDownload>> slots;
    std::deque<size_t> queue;
    for (size_t i = 0; i < count; ++i) queue.push_back(i);
    std::vector<bool> started(count, false);
    int limit = static_cast<int>(std::min<size_t>(static_cast<size_t>(Connections_), count));
    connections = limit;
    int active = 0;

    std::uint64_t totalBytes = 0;
    for (const TReplicateFileEntry& entry : files) totalBytes += entry.Info.FileSize;
    std::uint64_t doneBytes = 0;
    auto runPercent = [&] {
        if (totalBytes == 0) return 100.0;
        std::uint64_t bytes = doneBytes;
        for (const auto& slot : slots)
            if (slot->InMulti && !slot->Probing) bytes += slot->Sink.Total();
        return std::min(100.0, static_cast<double>(bytes) / static_cast<double>(totalBytes) * 100.0);
    };
    auto freeSlot = [&]() -> TFtpDownload* {
        for (auto& slot : slots)
            if (!slot->InMulti) return slot.get();
        auto slot = std::make_unique<TFtpDownload>();
        slot->Multi = multi;
        if (slots.empty()) {
            slot->Curl = Session_->Curl;
            slot->ErrorBuffer = Session_->ErrorBuffer;
        } else {
            slot->Curl = curl_easy_duphandle(Session_->Curl);
            if (slot->Curl == nullptr) return nullptr;
            slot->OwnsCurl = true;
            slot->ErrorBuffer = slot->OwnErrorBuffer;
            curl_easy_setopt(slot->Curl, CURLOPT_ERRORBUFFER, slot->ErrorBuffer);
        }
        slots.push_back(std::move(slot));
        return slots.back().get();
    };
    auto add = [&](TFtpDownload& d) {
        if (curl_multi_add_handle(multi, d.Curl) != CURLM_OK) return false;
        d.InMulti = true;
        d.StartedAmongSeveral = limit > 1;
        ++active;
        return true;
    };
    // After a file's transfer, and its size check when needed. true: the run ends with status.
    auto finish = [&](TFtpDownload& d, int fileStatus, int& status) {
        const TReplicateFileEntry& entry = files[d.Index];
        if (fileStatus != kReplicateOk && fileStatus != kFileProblem) {
            status = fileStatus;
            return true;
        }
        doneBytes += entry.Info.FileSize;
        if (EndCopy(entry, fileStatus)) return true;
        DoCopyFileProg(runPercent(), RunAbortFlag());
        return RunAbortFlag();
    };

    // Stop: what arrived stays in the part files, for the next run.
    auto keepInFlight = [&] {
        for (auto& slot : slots)
            if (slot->InMulti) slot->Part.Keep();
    };
    auto nextTick = Clock::now() + std::chrono::milliseconds(ftpsession::kWaitingEventMs);
    while (!queue.empty() || active > 0) {
        while (active < limit && !queue.empty()) {
            TFtpDownload* d = freeSlot();
            if (d == nullptr) {
                LastErrorText_ = "libcurl could not make a further handle.";
                return kReplicateInternetInitFailed;
            }
            const size_t index = queue.front();
            queue.pop_front();
            const TReplicateFileEntry& entry = files[index];
            if (!started[index]) {
                started[index] = true;
                if (StartCopy(entry, static_cast<int>(index) + 1, static_cast<int>(count))) {
                    keepInFlight();
                    return kReplicateOk;
                }
            }
            d->Index = index;
            const int status = BeginDownload(*d, entry);
            if (status == kFileProblem) {
                int runStatus = kReplicateOk;
                if (finish(*d, status, runStatus)) return runStatus;
                continue;
            }
            if (status != kReplicateOk) return status;
            if (!add(*d)) return kReplicateFtpInitFailed;
        }

        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK ||
            (running > 0 && curl_multi_perform(multi, &running) != CURLM_OK)) {
            LastErrorText_ = "libcurl failed to drive the transfers.";
            return kReplicateReadFailed;
        }
        int queued = 0;
        bool slotFreed = false;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            slotFreed = true;
            TFtpDownload* d = nullptr;
            for (auto& slot : slots)
                if (slot->InMulti && slot->Curl == msg->easy_handle) d = slot.get();
            if (d == nullptr) continue;
            const CURLcode rc = msg->data.result;
            curl_multi_remove_handle(multi, d->Curl);
            d->InMulti = false;
            --active;
            const TReplicateFileEntry& entry = files[d->Index];
            if (!d->Probing && IsResumeRefusal(rc) && d->Sink.Resumed > 0 && d->Sink.Written == 0) {
                // A server that cannot resume: the file starts over at once.
                d->Part.Discard();
                queue.push_front(d->Index);
                continue;
            }
            int status = kReplicateOk;
            if (d->Probing) {
                d->Probing = false;
                curl_easy_setopt(d->Curl, CURLOPT_NOBODY, 0L);
                status = CheckSizeAndCommit(*d, entry, rc == CURLE_OK ? ContentLength(d->Curl) : -1);
            } else {
                long fresh = 0;
                curl_easy_getinfo(d->Curl, CURLINFO_NUM_CONNECTS, &fresh);
                if (rc != CURLE_OK && !IsFileRefusal(rc) && fresh > 0 && d->Sink.Written == 0 &&
                    !d->Sink.WriteFailed && !d->Sink.Error && d->StartedAmongSeveral) {
                    // A further connection the server would not take (a 421
                    // or a closed connection at log-in): the file waits for
                    // one of the connections that work.
                    if (d->Sink.Total() > 0) d->Part.Keep(); else d->Part.Discard();
                    refused = true;
                    limit = std::max(1, std::min(limit - 1, active));
                    connections = limit;
                    queue.push_front(d->Index);
                    continue;
                }
                bool checkSize = false;
                status = EndDownload(*d, entry, rc, checkSize);
                if (checkSize) {
                    PrepareSizeQuery(d->Curl);
                    d->Probing = true;
                    if (!add(*d)) return kReplicateFtpInitFailed;
                    continue;
                }
            }
            int runStatus = kReplicateOk;
            if (finish(*d, status, runStatus)) return runStatus;
        }

        // A connection that just finished a file takes the next one at once:
        // waiting for the others' sockets first would idle it, once per file.
        if (active > 0 && !(slotFreed && !queue.empty()))
            curl_multi_poll(multi, nullptr, 0, ftpsession::kPollSliceMs, nullptr);
        if (Clock::now() >= nextTick) {
            nextTick = Clock::now() + std::chrono::milliseconds(ftpsession::kWaitingEventMs);
            DoCopyFileProg(runPercent(), RunAbortFlag());
            if (!RunAbortFlag()) DoWaiting(RunAbortFlag());
            if (RunAbortFlag()) {
                keepInFlight();
                return kReplicateOk;
            }
        }
    }
    return kReplicateOk;
}
