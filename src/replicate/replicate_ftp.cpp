/*
 * Connects a TReplicateFtpToLocal run to an FTP, FTPS or SFTP server over libcurl and turns the
 * folder listing into the run's file list. OpenSource checks the host setting, builds one easy
 * handle that a multi handle drives, lets Connect set every option and make a first transfer, and
 * only then stores the session in Session_. Each transfer goes through TSession::Perform, which
 * polls the Waiting callback so a run can be stopped mid-transfer. ListSource needs an open
 * session: it reuses the listing SFTP read while connecting, or fetches one, and TakeListing
 * reports what the parser skipped. Each failure leaves its text in LastErrorText_.
 */
#include "replicate/replicate_ftp.h"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/paths.h"
#include "replicate/curl_failure.h"
#include "replicate/ftp_session.h"
#include "replicate/file_dates.h"
#include "replicate/ftp_data_mode.h"
#include "replicate/ftp_listing.h"
#include "replicate/ftp_listing_selection.h"
#include "replicate/ftp_trace.h"
#include "replicate/part_file.h"

namespace {

// Given to CURLOPT_BUFFERSIZE as libcurl's receive buffer: 64 * 1024 = 65536 bytes.
constexpr long kBufferSize = 64 * 1024;

// call_once runs curl_global_init once per process, even under concurrent callers; a failure is
// kept, and every later call returns false without retrying.
bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// Only ASCII letters, digits, '.', '-' and '_' pass; ':' and '%' pass only for an IPv6 host, which
// allows a scoped address such as "fe80::1%eth0".
bool IsHostChar(char c, bool v6) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '.' || c == '-' || c == '_') return true;
    return v6 && (c == ':' || c == '%');
}

// Texts over five characters fail before parsing, and from_chars must use up the whole text, so
// "21x" and "+21" fail, while "-1" parses and then fails the range; "00021" gives 21. port is
// written only on success.
bool ParsePort(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

}  // namespace

// Percent-encodes one path segment, so a '/' or space inside a name cannot alter the URL's
// structure; gives an empty string when curl_easy_escape returns null.
std::string EscapeFtpName(CURL* curl, std::string_view text) {
    char* escaped = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// Examples: "[::1]:2121" gives host "::1", port 2121; "ftp.example.com:21" splits at its one
// colon; "::1" has several colons, so the whole text is an IPv6 host on defaultPort; "[::1]x" and
// "host:" fail. host and port change only when true is returned.
bool SplitFtpServerName(std::string_view serverName, int defaultPort, std::string& host, int& port) {
    std::string_view s = pw::TrimView(serverName);
    std::string_view hostPart;
    std::string_view portPart;
    bool v6 = false;
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close == std::string_view::npos) return false;
        hostPart = s.substr(1, close - 1);
        std::string_view rest = s.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portPart = rest.substr(1);
            if (portPart.empty()) return false;
        }
        v6 = true;
    } else {
        const size_t colon = s.find(':');
        // Exactly one colon means "host:port"; two or more can only be a bare IPv6 address, which
        // then takes no port.
        if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
            hostPart = s.substr(0, colon);
            portPart = s.substr(colon + 1);
            if (portPart.empty()) return false;
        } else {
            hostPart = s;
            v6 = colon != std::string_view::npos;
        }
    }
    if (hostPart.empty()) return false;
    for (char c : hostPart)
        if (!IsHostChar(c, v6)) return false;
    int chosen = defaultPort;
    if (!portPart.empty() && !ParsePort(portPart, chosen)) return false;
    // Also checks defaultPort, so a default of 0 fails even when the setting names no port.
    if (chosen < 1 || chosen > 65535) return false;
    host.assign(hostPart);
    port = chosen;
    return true;
}

// Drives the single easy handle through the multi interface, so control comes back every
// kPollSliceMs and Waiting can be asked at most once per kWaitingEventMs. The result is the
// CURLMSG_DONE code for this handle, or CURLE_FAILED_INIT when the multi calls fail. After a
// successful add, every path removes the handle again, so the next Perform can add it.
CURLcode TReplicateFtpToLocal::TSession::Perform() {
    // Cleared so that callers, which test ErrorBuffer[0], see only text this transfer wrote.
    ErrorBuffer[0] = 0;
    AbortedByWaiting = false;
    if (curl_multi_add_handle(Multi, Curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    int running = 1;
    auto nextWaiting = std::chrono::steady_clock::now() + std::chrono::milliseconds(ftpsession::kWaitingEventMs);
    while (running > 0) {
        // When transfers remain, perform is called a second time before waiting; a failure of
        // either call ends the loop.
        if (curl_multi_perform(Multi, &running) != CURLM_OK ||
            (running > 0 && curl_multi_perform(Multi, &running) != CURLM_OK)) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running > 0) curl_multi_poll(Multi, nullptr, 0, ftpsession::kPollSliceMs, nullptr);
        if (running > 0 && Waiting && std::chrono::steady_clock::now() >= nextWaiting) {
            nextWaiting = std::chrono::steady_clock::now() + std::chrono::milliseconds(ftpsession::kWaitingEventMs);
            // True from Waiting stops the transfer at once: AbortedByWaiting tells callers the
            // abort came from the run, not the server.
            if (Waiting()) {
                AbortedByWaiting = true;
                curl_multi_remove_handle(Multi, Curl);
                return CURLE_ABORTED_BY_CALLBACK;
            }
        }
    }
    int queued = 0;
    // Drains every queued message; only the DONE message of this handle sets the result, so it
    // stays CURLE_OK if none is found.
    while (CURLMsg* msg = curl_multi_info_read(Multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == Curl) result = msg->data.result;
    curl_multi_remove_handle(Multi, Curl);
    return result;
}

// Returning the full count keeps libcurl from treating the discarded reply as a write error.
size_t DiscardFtpReply(char*, size_t size, size_t count, void*) { return size * count; }

// Sets the handle up for a header-only request. Options stay on an easy handle until changed, so
// the resume offset of an earlier download is reset to 0 and any body is dropped.
void PrepareSizeQuery(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardFtpReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
}

// Returns 0 when Feed refuses the data, which makes libcurl end the transfer with a write error;
// callers tell this case apart through TooLarge().
size_t WriteFtpListingLines(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    return static_cast<TFtpListingSelection*>(user)->Feed(std::string_view(data, n)) ? n : 0;
}

// By default the date rules use the local system's UTC time; SetUtcClock replaces the clock.
TReplicateFtpToLocal::TReplicateFtpToLocal() : UtcClock_([] { return pw::NowUtc(); }) {}

TReplicateFtpToLocal::~TReplicateFtpToLocal() { CloseSource(); }

// Codes not handled here go to the base class.
void TReplicateFtpToLocal::StatusMessage(int code, std::string& text) const {
    switch (code) {
        case kReplicateInternetInitFailed:
            text = "Unable to initialize internet tools engine!";
            return;
        case kReplicateFtpInitFailed:
            text = "Unable to initialize FTP engine!";
            return;
        case kReplicateReadFailed:
            text = "An error occured while reading from the source file!";
            return;
        case kReplicateWriteFailed:
            text = "An error occured while writting to the destination file!";
            return;
        case kReplicateCreateFailed:
            text = "Unable to create the destination file!";
            return;
        default:
            TReplicateToLocalFolder::StatusMessage(code, text);
            return;
    }
}

// Reads the prefix of a trimmed copy of ServerName_ as OpenSource does, without changing the
// stored settings.
TFtpSecurity TReplicateFtpToLocal::EffectiveSecurity() const {
    TFtpSecurity security = Security_;
    std::string_view host = pw::TrimView(ServerName_);
    TakeFtpScheme(host, security);
    return security;
}

namespace {

// The folder part of a URL: each part of path escaped and followed by "/".
// FTP: an absolute path starts at the server's root ("%2F"), a relative one
// at the login folder. SFTP URLs hold absolute paths; "~" is the home folder.
std::string FolderUrlPath(CURL* curl, const std::string& path, bool sftp) {
    std::string out;
    if (!path.empty() && path.front() == '/')
        out = sftp ? "/" : "/%2F";
    else
        out = sftp ? "/~/" : "/";
    size_t pos = 0;
    // Runs up to pos == size so a last segment without a trailing '/' is kept; empty segments from
    // "//" or a final '/' add nothing. Example: "/pub/data" over FTP gives "/%2Fpub/data/",
    // "incoming" over SFTP gives "/~/incoming/".
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        if (slash > pos) out += EscapeFtpName(curl, std::string_view(path).substr(pos, slash - pos)) + "/";
        pos = slash + 1;
    }
    return out;
}

// Writes the match kind where the session's HostKey lies, for DescribeConnectFailure; only an
// exact match lets the connection go on, a mismatch or anything else is rejected.
int HostKeyCallback(CURL*, const struct curl_khkey*, const struct curl_khkey*, enum curl_khmatch match,
                    void* user) {
    auto* check = static_cast<THostKeyCheck*>(user);
    *check = match == CURLKHMATCH_OK         ? THostKeyCheck::Match
             : match == CURLKHMATCH_MISMATCH ? THostKeyCheck::Mismatch
                                             : THostKeyCheck::Missing;
    return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

std::string HomeKnownHosts() {
    const char* home = std::getenv("HOME");
    // No HOME, or an empty one, gives an empty name, which Connect refuses.
    if (home == nullptr || *home == 0) return {};
    return pw::JoinPath(home, ".ssh/known_hosts");
}

}  // namespace

// Session_ is assigned only after Connect succeeds, so after any failure it stays empty and
// ListSource returns kReplicateListingFailed.
int TReplicateFtpToLocal::OpenSource() {
    CloseSource();
    LastErrorText_.clear();
    if (!GlobalInit()) {
        LastErrorText_ = "libcurl could not be initialised.";
        return kReplicateInternetInitFailed;
    }
    auto session = std::make_unique<TSession>();
    session->Multi = curl_multi_init();
    session->Curl = curl_easy_init();
    if (session->Multi == nullptr || session->Curl == nullptr) {
        LastErrorText_ = "libcurl could not be initialised.";
        return kReplicateInternetInitFailed;
    }

    TFtpSecurity security = Security_;
    std::string_view hostSetting = pw::TrimView(ServerName_);
    std::string host;
    int port = 0;
    if (!TakeFtpScheme(hostSetting, security) ||
        !SplitFtpServerName(hostSetting, PortSet_ ? Port_ : DefaultFtpPort(security), host, port)) {
        LastErrorText_ =
            "The FTP host \"" + HostWithoutCredentials(ServerName_) + "\" is not a valid host name or address.";
        return kReplicateFtpInitFailed;  // the session is released on return
    }
    session->Security = security;
    // Captures this: Perform calls it during transfers to report waiting and to learn whether the
    // run was aborted.
    session->Waiting = [this] {
        DoWaiting(RunAbortFlag());
        return RunAbortFlag();
    };
    if (const int status = Connect(*session, host, port, security); status != kReplicateOk)
        return session->AbortedByWaiting ? kReplicateAborted : status;
    Session_ = std::move(session);
    return kReplicateOk;
}

int TReplicateFtpToLocal::Connect(TSession& session, const std::string& host, int port,
                                  TFtpSecurity security) {
    CURL* curl = session.Curl;
    const bool sftp = security == TFtpSecurity::Sftp;
    const bool tls = security == TFtpSecurity::ExplicitTls || security == TFtpSecurity::ImplicitTls;
    const char* scheme = sftp ? "sftp://" : security == TFtpSecurity::ImplicitTls ? "ftps://" : "ftp://";
    const std::string urlHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string serverUrl = scheme + urlHost + ":" + std::to_string(port);
    const std::string path = SourcePath();
    // An empty path still connects to "/", so a connection problem is reported before the missing
    // folder is.
    session.FolderUrl = serverUrl + (path.empty() ? std::string("/") : FolderUrlPath(curl, path, sftp));
    // The trailing '/' makes libcurl treat the URL as a folder, so a transfer on it lists the
    // folder.
    if (session.FolderUrl.back() != '/') session.FolderUrl += '/';

    TConnectFailure failure;
    failure.Security = security;

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, session.ErrorBuffer);
    // Keeps libcurl's timeouts from using signals, which would disturb other threads of the
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only the chosen protocol is allowed; explicit TLS uses "ftp" and is upgraded by
    // CURLOPT_USE_SSL below.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR,
                     sftp ? "sftp" : security == TFtpSecurity::ImplicitTls ? "ftps" : "ftp");
    // The path is sent as built; libcurl does not collapse "/../" or "/./" in it.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // One CWD to the whole folder path, then each command on the bare file name.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // The data connection goes to the server's own address, never to one a
    // PASV reply names.
    curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // Parallel downloads copy this handle, so the choice holds for every
    // connection of the run, and the note is said once per run.
    const unsigned curlVersion = RunningCurlVersion();
    const bool passive = UsePassiveDataConnections(security, UsePassiveFtp_, curlVersion);
    if (passive && !UsePassiveFtp_) Note(PassiveInsteadOfActiveNote(curlVersion));
    // "-" makes libcurl listen for active connections on the control connection's own address;
    // nullptr keeps passive mode.
    curl_easy_setopt(curl, CURLOPT_FTPPORT, passive ? nullptr : "-");
    // An empty proxy string makes libcurl ignore the proxy environment variables too.
    if (!UseSystemDefaults_) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (!UserName_.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, UserName_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, UserPassword_.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(ConnectTimeout_));
    // Milliseconds here, against seconds for the connect time-out: 30 s becomes 30000 ms.
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(ConnectTimeout_) * 1000L);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(ResponseTimeout_));
    // Less than 1 byte per second for StallTimeout_ seconds ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(StallTimeout_));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
    // The FTP dialogue on stderr, for diagnosing a feed.
    if (const char* trace = std::getenv("PLUMWIRE_FTP_TRACE"); trace != nullptr && *trace == '1')
        EnableFtpTrace(curl);

    if (tls) {
        if (security == TFtpSecurity::ExplicitTls) {
            // CURLUSESSL_ALL demands TLS for the login and every transfer, and fails against a
            // server that refuses AUTH TLS.
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        }
        if (!CaFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, CaFile_.c_str());
        if (!PinnedKey_.empty()) {
            // The pin is the trust: a self-signed certificate passes when its
            // key is the pinned one, and nothing else does.
            failure.Pinned = true;
            // A libcurl without pinning fails setopt; the run then stops here rather than going on
            // without any check of the key.
            if (curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, PinnedKey_.c_str()) != CURLE_OK) {
                LastErrorText_ = "This libcurl cannot pin a server's public key.";
                return kReplicateFtpInitFailed;
            }
            // Chain and name checks are turned off only after the pin was accepted, so the pin
            // always takes their place.
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
    }
    if (sftp) {
        long auth = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
        if (!SshKeyFile_.empty()) {
            // With a key file, public-key login is tried; password and keyboard-interactive stay
            // allowed only when a password is set.
            auth = CURLSSH_AUTH_PUBLICKEY | (UserPassword_.empty() ? 0 : auth);
            const std::string publicKey = SshKeyFile_ + ".pub";
            curl_easy_setopt(curl, CURLOPT_SSH_PRIVATE_KEYFILE, SshKeyFile_.c_str());
            // An empty name lets libssh2 derive the public key from the private one.
            curl_easy_setopt(curl, CURLOPT_SSH_PUBLIC_KEYFILE,
                             pw::FileExists(publicKey) ? publicKey.c_str() : "");
            if (!SshKeyPassphrase_.empty())
                curl_easy_setopt(curl, CURLOPT_KEYPASSWD, SshKeyPassphrase_.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES, auth);
        if (!PinnedKey_.empty()) {
            failure.Pinned = true;
            std::string fingerprint = PinnedKey_;
            // A "SHA256:" prefix, as ssh-keygen prints it, is cut off, leaving the base64 digest
            // the option takes.
            if (fingerprint.rfind("SHA256:", 0) == 0) fingerprint.erase(0, 7);
            session.Fingerprint = fingerprint;
            if (curl_easy_setopt(curl, CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256, session.Fingerprint.c_str()) !=
                CURLE_OK) {
                LastErrorText_ = "This libcurl cannot pin an SSH host key by its SHA256 fingerprint.";
                return kReplicateFtpInitFailed;
            }
        } else {
            // libcurl checks no host key unless told to: always give it the file.
            session.KnownHosts = KnownHostsFile_.empty() ? HomeKnownHosts() : KnownHostsFile_;
            failure.KnownHostsFile = session.KnownHosts;
            // A missing known-hosts file fails before any connection is made, so the host key is
            // never accepted unchecked.
            if (session.KnownHosts.empty() || !pw::FileExists(session.KnownHosts)) {
                LastErrorText_ = "The known-hosts file \"" + session.KnownHosts +
                                 "\" cannot be read, so the server's host key cannot be checked.";
                return kReplicateFtpInitFailed;
            }
            curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, session.KnownHosts.c_str());
            curl_easy_setopt(curl, CURLOPT_SSH_KEYFUNCTION, HostKeyCallback);
            curl_easy_setopt(curl, CURLOPT_SSH_KEYDATA, &session.HostKey);
        }
    }

    // Connect, log in and change to the folder. FTP transfers nothing here;
    // SFTP cannot change folders without a transfer, so it fetches the
    // listing now, which shows whether the folder exists.
    std::unique_ptr<TFtpListingSelection> listing;
    curl_easy_setopt(curl, CURLOPT_URL, session.FolderUrl.c_str());
    if (sftp) {
        listing = std::make_unique<TFtpListingSelection>(ListingRules(SourceFileMask()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteFtpListingLines);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, listing.get());
    } else {
        // FTP connects, logs in and changes to the folder without any data transfer.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    const CURLcode rc = session.Perform();
    // Cleared so that later transfers on this handle fetch bodies again.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    const std::string detail = session.ErrorBuffer[0] != 0 ? session.ErrorBuffer : curl_easy_strerror(rc);
    // A refused or missing folder is a source-path error, not a connection error.
    if (rc == CURLE_REMOTE_ACCESS_DENIED || rc == CURLE_REMOTE_FILE_NOT_FOUND) {
        LastErrorText_ = "The source folder \"" + path + "\" cannot be opened (" + detail + ")";
        return kReplicateSourcePathInvalid;
    }
    // An SFTP listing stopped only for its size still proves the connection; ListSource reports
    // the size.
    if (rc != CURLE_OK && !(listing && listing->TooLarge())) {
        failure.Code = rc;
        failure.Detail = session.ErrorBuffer;
        failure.HostKey = session.HostKey;
        LastErrorText_ = DescribeConnectFailure(failure);
        return kReplicateFtpInitFailed;
    }
    if (path.empty()) {
        LastErrorText_ = "No source folder is set.";
        return kReplicateSourcePathInvalid;
    }
    if (sftp) {
        // The finished listing is kept for the first ListSource, which saves reading the folder
        // twice.
        listing->Finish();
        session.Listing = std::move(listing);
    }
    return kReplicateOk;
}

void TReplicateFtpToLocal::CloseSource() { Session_.reset(); }

// Reads the clock at each call, so dates in a listing are judged against the time it is read.
TFtpListingRules TReplicateFtpToLocal::ListingRules(const std::string& mask) const {
    TFtpListingRules rules;
    rules.Mask = mask;
    rules.UseUtcTime = UseUTCTime_;
    rules.IgnoreYear = FtpIgnoreYear_;
    rules.NowUtc = UtcClock_();
    return rules;
}

int TReplicateFtpToLocal::ListSource(TReplicateFileList& list, const std::string& mask) {
    list.clear();
    if (!Session_) return kReplicateListingFailed;
    // SFTP: the listing read while opening, used once (and read again in
    // the unlikely case that it was taken for another mask).
    std::unique_ptr<TFtpListingSelection> listing = std::move(Session_->Listing);
    if (listing && listing->Mask() != mask) listing.reset();
    if (!listing) {
        listing = std::make_unique<TFtpListingSelection>(ListingRules(mask));
        CURL* curl = Session_->Curl;
        curl_easy_setopt(curl, CURLOPT_URL, Session_->FolderUrl.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteFtpListingLines);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, listing.get());
        const CURLcode rc = Session_->Perform();
        // An abort is checked before rc, so a stopped run is reported as aborted and not as a
        // failed listing.
        if (Session_->AbortedByWaiting) return kReplicateAborted;
        if (rc != CURLE_OK) {
            // TooLarge is tested first because a refused Feed shows up only as libcurl's generic
            // write error.
            LastErrorText_ = listing->TooLarge()             ? "The folder listing is too large."
                             : Session_->ErrorBuffer[0] != 0 ? Session_->ErrorBuffer
                                                             : curl_easy_strerror(rc);
            return kReplicateListingFailed;
        }
        listing->Finish();
    }
    // Also covers the cached SFTP listing, whose size failure Connect let through.
    if (listing->TooLarge()) {
        LastErrorText_ = "The folder listing is too large.";
        return kReplicateListingFailed;
    }
    return TakeListing(*listing, list);
}

int TReplicateFtpToLocal::TakeListing(TFtpListingSelection& listing, TReplicateFileList& list) {
    // A line we cannot read may name a file of the mask, or one the cache
    // holds: it is reported, and the run deletes nothing the listing lacks.
    // The log names the unreadable lines first, then the entries that are no
    // file, then the unusable names, each in listing order.
    for (const std::string& line : listing.Unreadable())
        ReportSkipped(line, "The line of the folder listing could not be read; "
                            "no cached file is deleted in this run.");
    // Only some unreadable lines are kept as text; the rest are counted: 120 unreadable lines with
    // 20 kept give 20 reports and a count of 100.
    CountSkipped(listing.UnreadableCount() - listing.Unreadable().size());
    if (listing.UnreadableCount() != 0) KeepUnlistedDestFiles();
    for (const TFtpListingSelection::TSkip& skip : listing.KindSkips()) ReportSkipped(skip.Name, skip.Reason);
    CountSkipped(listing.KindSkipCount() - listing.KindSkips().size());
    // Lines exist but none can be read: a failure, never an empty folder. A listing with no lines
    // at all gives an empty list instead.
    if (listing.ReadableCount() == 0 && listing.UnreadableCount() != 0) {
        LastErrorText_ = "No line of the folder listing could be read (" +
                         std::to_string(listing.UnreadableCount()) + " lines).";
        return kReplicateListingFailed;
    }
    for (const TFtpListingSelection::TSkip& skip : listing.NameSkips()) ReportSkipped(skip.Name, skip.Reason);
    CountSkipped(listing.NameSkipCount() - listing.NameSkips().size());
    list = listing.TakeFiles();
    // A listing without a usable file is not a failure, and it must never
    // empty the destination: the run then does nothing.
    return list.empty() ? kNothingToReplicate : kReplicateOk;
}
