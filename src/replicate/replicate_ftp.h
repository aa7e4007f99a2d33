#pragma once
// The FTP source: mirrors a folder of an FTP server into a local folder over
// libcurl, by plain FTP, FTP over TLS (explicit or implicit) or SFTP. One
// connection serves the listing and every download of a run; the listing is
// read by our own parser (Unix "ls -l" and DOS/IIS styles; SFTP servers give
// "ls -l" lines too); downloads are binary and land under their final name
// only when complete.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "replicate/ftp_listing.h"
#include "replicate/ftp_security.h"
#include "replicate/local_destination.h"

struct TFtpDownload;
struct TFtpListingRules;
class TFtpListingSelection;

class TReplicateFtpToLocal : public TReplicateToLocalFolder {
public:
    TReplicateFtpToLocal();
    ~TReplicateFtpToLocal() override;

    void StatusMessage(int code, std::string& text) const override;

    // Host name or address, optionally with a port: "ftp.example.com",
    // "127.0.0.1:2121", "[::1]:2121". A port given here wins over Port().
    // A prefix "ftps://" (implicit TLS), "ftpes://" (explicit TLS) or
    // "sftp://" chooses the way of connecting over Security(); "ftp://" and
    // no prefix leave the choice to Security().
    const std::string& ServerName() const { return ServerName_; }
    void SetServerName(std::string value) { ServerName_ = std::move(value); }
    // The port used when ServerName names none. Until set, the default of
    // Security(): 21 (plain and explicit TLS), 990 (implicit TLS), 22 (SFTP);
    // a prefix in ServerName then picks its own default.
    int Port() const { return PortSet_ ? Port_ : DefaultFtpPort(Security_); }
    void SetPort(int value) {
        Port_ = value;
        PortSet_ = true;
    }

    // Plain FTP (the default), FTP over TLS (explicit: "AUTH TLS", then the
    // login and every transfer encrypted, refusing a server without TLS;
    // implicit: TLS from the first byte) or SFTP.
    TFtpSecurity Security() const { return Security_; }
    void SetSecurity(TFtpSecurity value) { Security_ = value; }
    // The way a run connects: Security(), or the one ServerName's prefix names.
    TFtpSecurity EffectiveSecurity() const;

    // TLS: a PEM file of the certificate authorities to trust instead of the
    // system's store (a self-signed server's own certificate works too).
    const std::string& CaFile() const { return CaFile_; }
    void SetCaFile(std::string value) { CaFile_ = std::move(value); }
    // SFTP: the OpenSSH known-hosts file the server's host key must be in;
    // empty: ~/.ssh/known_hosts. An unknown or changed key is refused.
    const std::string& KnownHostsFile() const { return KnownHostsFile_; }
    void SetKnownHostsFile(std::string value) { KnownHostsFile_ = std::move(value); }
    // Pins the server, self-signed ones included, in place of the checks
    // above. TLS: "sha256//<base64 of the SHA-256 of the public key>" (several
    // joined by ";") or the path of the public key (PEM or DER); the
    // certificate chain and name are then not checked, the key must match.
    // SFTP: the host key's fingerprint as "ssh-keygen -l" shows it,
    // "SHA256:<base64>"; the known-hosts file is then not used.
    const std::string& PinnedKey() const { return PinnedKey_; }
    void SetPinnedKey(std::string value) { PinnedKey_ = std::move(value); }
    // SFTP: the private key file to log in with (OpenSSH or PEM format; its
    // public half is read from the same name with ".pub" when present) and
    // its passphrase. Without a key file the login uses the password.
    const std::string& SshKeyFile() const { return SshKeyFile_; }
    void SetSshKeyFile(std::string value) { SshKeyFile_ = std::move(value); }
    const std::string& SshKeyPassphrase() const { return SshKeyPassphrase_; }
    void SetSshKeyPassphrase(std::string value) { SshKeyPassphrase_ = std::move(value); }
    // An empty user logs in anonymously.
    const std::string& UserName() const { return UserName_; }
    void SetUserName(std::string value) { UserName_ = std::move(value); }
    const std::string& UserPassword() const { return UserPassword_; }
    void SetUserPassword(std::string value) { UserPassword_ = std::move(value); }
    // Listing times are UTC and are turned into local time.
    bool UseUTCTime() const { return UseUTCTime_; }
    void SetUseUTCTime(bool value) { UseUTCTime_ = value; }
    // Passive data connections; active ones (the server connects back)
    // otherwise, save over TLS with a libcurl that cannot encrypt them: the
    // run then uses passive ones and says so through OnNote (see
    // ftp_data_mode.h).
    bool UsePassiveFtp() const { return UsePassiveFtp_; }
    void SetUsePassiveFtp(bool value) { UsePassiveFtp_ = value; }
    // Proxy settings from the environment (ftp_proxy, all_proxy, no_proxy);
    // otherwise the server is reached directly.
    bool UseSystemDefaults() const { return UseSystemDefaults_; }
    void SetUseSystemDefaults(bool value) { UseSystemDefaults_ = value; }
    // Listing dates take the current year (31 December keeps its own).
    bool FtpIgnoreYear() const { return FtpIgnoreYear_; }
    void SetFtpIgnoreYear(bool value) { FtpIgnoreYear_ = value; }

    // How many files a run fetches at once, each over a connection of its
    // own (1 ... 16; 1 fetches one file after the other over the connection
    // that listed the folder). While several run, OnCopyStartFile is raised
    // as each download starts and OnCopyFileProg gives the share of the
    // run's bytes that arrived. A server that refuses a further connection
    // (a 421 reply or a closed connection at log-in) leaves the run with the
    // connections it took, said once through OnNote.
    int Connections() const { return Connections_; }
    void SetConnections(int value) { Connections_ = value < 1 ? 1 : value > 16 ? 16 : value; }

    // Time-outs in seconds, so that a stalled server ends the run with its
    // error: connecting (and, in active mode, waiting for the server to
    // connect back), waiting for a reply, and a transfer that moves less
    // than one byte per second for that long.
    int ConnectTimeout() const { return ConnectTimeout_; }
    void SetConnectTimeout(int seconds) { ConnectTimeout_ = seconds; }
    int ResponseTimeout() const { return ResponseTimeout_; }
    void SetResponseTimeout(int seconds) { ResponseTimeout_ = seconds; }
    int StallTimeout() const { return StallTimeout_; }
    void SetStallTimeout(int seconds) { StallTimeout_ = seconds; }

    // What went wrong in the last run, for the log: for a failed connection
    // or login (-17) a sentence that says which of the login, the TLS
    // handshake, the certificate, the pinned key or the host key failed,
    // followed by libcurl's own detail in brackets. Empty after a clean run.
    const std::string& LastErrorText() const { return LastErrorText_; }

    // Replaces the clock (current UTC time) used by the date rules and by
    // MinFileAge: it stands for the server's clock.
    void SetUtcClock(std::function<pw::TDateTime()> clock) { UtcClock_ = std::move(clock); }

protected:
    int OpenSource() override;
    void CloseSource() override;
    int ListSource(TReplicateFileList& list, const std::string& mask) override;
    int CopyFile(const std::string& fileName, const TReplicateFileInfo& info) override;
    int CopyList(const TReplicateFileList& files) override;
    // Also takes out the part files cut-off downloads left, to resume them.
    int ListDestination(TReplicateFileList& list) override;
    pw::TDateTime SourceClockUtc() const override { return UtcClock_(); }

private:
    struct TSession;
    int CopyInParallel(const TReplicateFileList& files, bool& refused, int& connections);
    // The steps of one download (ftp_downloads.cpp): the handle set up for
    // the file, then what its transfer came to, then the file in place.
    int BeginDownload(TFtpDownload& d, const TReplicateFileEntry& entry);
    int EndDownload(TFtpDownload& d, const TReplicateFileEntry& entry, int rc, bool& checkSize);
    int CheckSizeAndCommit(TFtpDownload& d, const TReplicateFileEntry& entry, std::int64_t serverSize);
    int CommitDownload(TFtpDownload& d, const TReplicateFileEntry& entry);
    void DropUnusedPartFiles();
    // The rules a listing read now is taken by (the clock is read here).
    TFtpListingRules ListingRules(const std::string& mask) const;
    // Reports what the listing skipped and hands on the files it kept.
    int TakeListing(TFtpListingSelection& listing, TReplicateFileList& list);
    int Download(const TReplicateFileEntry& entry);
    // The size the server gives for a file now (FTP SIZE); -1 when it gives none.
    std::int64_t RemoteSize(const std::string& url);

    int Connect(TSession& session, const std::string& host, int port, TFtpSecurity security);

    std::unique_ptr<TSession> Session_;
    std::string ServerName_;
    std::string CaFile_;
    std::string KnownHostsFile_;
    std::string PinnedKey_;
    std::string SshKeyFile_;
    std::string SshKeyPassphrase_;
    std::string UserName_;
    std::string UserPassword_;
    std::string LastErrorText_;
    // The part files of cut-off downloads in the destination folder, by the
    // key of the file they belong to (see ResumePartName).
    std::map<std::string, std::string> PartFiles_;
    std::function<pw::TDateTime()> UtcClock_;
    TFtpSecurity Security_ = TFtpSecurity::None;
    int Port_ = 21;
    int Connections_ = 4;
    bool PortSet_ = false;
    int ConnectTimeout_ = 30;
    int ResponseTimeout_ = 60;
    int StallTimeout_ = 60;
    bool UseUTCTime_ = false;
    bool UsePassiveFtp_ = false;
    bool UseSystemDefaults_ = false;
    bool FtpIgnoreYear_ = false;
};

// Splits an FTP host setting into host and port: "host", "host:port",
// "[v6]:port", "[v6]" or a bare IPv6 address. The port must be 1 ... 65535;
// the host may hold letters, digits, ".", "-", "_" (and ":" and "%" inside
// an IPv6 address). False for anything else.
bool SplitFtpServerName(std::string_view serverName, int defaultPort, std::string& host, int& port);
