#pragma once
// The libcurl state of one FTP source run, private to the FTP source: the
// session (the multi handle that keeps the connections, and the handle that
// logs in, lists and downloads), and a download in flight.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "replicate/curl_failure.h"
#include "replicate/ftp_listing_selection.h"
#include "replicate/ftp_security.h"
#include "replicate/part_file.h"
#include "replicate/replicate_ftp.h"

namespace ftpsession {

// How long one wait for the network lasts at most, and how often a transfer
// that waits raises OnWaiting.
constexpr int kPollSliceMs = 5;
constexpr int kWaitingEventMs = 100;

}  // namespace ftpsession

// One run's connection: the libcurl handle (which keeps the control
// connection between transfers) and the URL of the source folder.
struct TReplicateFtpToLocal::TSession {
    CURLM* Multi = nullptr;  // owns the connection cache: the control connections live here
    CURL* Curl = nullptr;
    std::string FolderUrl;  // ends with "/"
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    TFtpSecurity Security = TFtpSecurity::None;
    // SFTP: the strings libcurl keeps pointers to, the host key check, and
    // the listing fetched while opening.
    std::string KnownHosts;
    std::string Fingerprint;
    THostKeyCheck HostKey = THostKeyCheck::NotDone;
    std::unique_ptr<TFtpListingSelection> Listing;
    // Called while a transfer waits; true aborts it (see Perform).
    std::function<bool()> Waiting;
    bool AbortedByWaiting = false;  // the last Perform ended so

    ~TSession() {
        if (Curl != nullptr) curl_easy_cleanup(Curl);
        if (Multi != nullptr) curl_multi_cleanup(Multi);  // sends QUIT
    }

    // One transfer with the options set on Curl. The multi interface is
    // driven here rather than the easy one: after the reply to EPSV/PASV,
    // libcurl 7.88 only starts the data connection at its next call, and the
    // easy interface may first sit out a wait of up to a second with no
    // socket to watch, a second lost per file. So every wake-up steps the
    // transfer twice, and no wait lasts longer than a few milliseconds.
    //
    // While it waits, Waiting is called every kWaitingEventMs, also when no
    // byte moves (a stalled server): returning true aborts the transfer.
    CURLcode Perform();
};

// The state of one download, seen by the write callback.
struct TDownloadSink {
    pw::TPartFile* Part = nullptr;
    std::function<void(double, bool&)> Progress;  // per file; none when several run at once
    std::uint64_t Resumed = 0;                    // bytes the part file held before
    std::uint64_t Written = 0;                    // bytes written by this transfer
    std::uint32_t ListedSize = 0;
    bool Abort = false;
    bool WriteFailed = false;
    int WriteErrno = 0;
    std::exception_ptr Error;  // from a progress handler; rethrown after the transfer

    std::uint64_t Total() const { return Resumed + Written; }
};

size_t WriteFtpDownload(char* data, size_t size, size_t count, void* user);

// Takes and drops what libcurl writes while it only asks a file's size.
size_t DiscardFtpReply(char* data, size_t size, size_t count, void* user);
// Sets the handle up to ask the size of the file at its URL (SIZE) and
// nothing more; a transfer sets CURLOPT_NOBODY back.
void PrepareSizeQuery(CURL* curl);
// A LIST answer, fed to the TFtpListingSelection that user points to.
size_t WriteFtpListingLines(char* data, size_t size, size_t count, void* user);

// A name escaped for a URL.
std::string EscapeFtpName(CURL* curl, std::string_view text);

// One file being fetched, over the session's own handle or one of the
// further handles of a run that fetches several files at once.
struct TFtpDownload {
    CURLM* Multi = nullptr;
    CURL* Curl = nullptr;
    bool OwnsCurl = false;
    bool InMulti = false;
    char* ErrorBuffer = nullptr;  // the buffer the handle writes to
    char OwnErrorBuffer[CURL_ERROR_SIZE] = {};
    size_t Index = 0;  // in the copy list
    std::string Url;
    pw::TPartFile Part;
    TDownloadSink Sink;
    bool Probing = false;  // asking the size after a transfer that came out short
    // Started while several connections were allowed: a fresh connection
    // that fails then may be one the server refused, not a broken session.
    bool StartedAmongSeveral = false;

    TFtpDownload() = default;
    TFtpDownload(const TFtpDownload&) = delete;
    TFtpDownload& operator=(const TFtpDownload&) = delete;
    ~TFtpDownload() {
        if (InMulti) curl_multi_remove_handle(Multi, Curl);
        if (OwnsCurl) curl_easy_cleanup(Curl);
    }
    std::string ErrorText(CURLcode rc) const {
        return ErrorBuffer != nullptr && ErrorBuffer[0] != 0 ? std::string(ErrorBuffer)
                                                             : std::string(curl_easy_strerror(rc));
    }
};
