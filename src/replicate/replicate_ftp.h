#pragma once
// The FTP source: mirrors a folder of an FTP server into a local folder over
// libcurl. One connection serves the listing and every download of a run; the
// LIST answer is read by our own parser (Unix and DOS/IIS styles); downloads
// are binary and land under their final name only when complete.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "replicate/ftp_listing.h"
#include "replicate/local_destination.h"

class TReplicateFtpToLocal : public TReplicateToLocalFolder {
public:
    TReplicateFtpToLocal();
    ~TReplicateFtpToLocal() override;

    void StatusMessage(int code, std::string& text) const override;

    // Host name or address, optionally with a port: "ftp.example.com",
    // "127.0.0.1:2121", "[::1]:2121". A port given here wins over Port().
    const std::string& ServerName() const { return ServerName_; }
    void SetServerName(std::string value) { ServerName_ = std::move(value); }
    // The port used when ServerName names none (21 by default).
    int Port() const { return Port_; }
    void SetPort(int value) { Port_ = value; }
    // An empty user logs in anonymously.
    const std::string& UserName() const { return UserName_; }
    void SetUserName(std::string value) { UserName_ = std::move(value); }
    const std::string& UserPassword() const { return UserPassword_; }
    void SetUserPassword(std::string value) { UserPassword_ = std::move(value); }
    // Listing times are UTC and are turned into local time.
    bool UseUTCTime() const { return UseUTCTime_; }
    void SetUseUTCTime(bool value) { UseUTCTime_ = value; }
    // Passive data connections; active ones (the server connects back) otherwise.
    bool UsePassiveFtp() const { return UsePassiveFtp_; }
    void SetUsePassiveFtp(bool value) { UsePassiveFtp_ = value; }
    // Proxy settings from the environment (ftp_proxy, all_proxy, no_proxy);
    // otherwise the server is reached directly.
    bool UseSystemDefaults() const { return UseSystemDefaults_; }
    void SetUseSystemDefaults(bool value) { UseSystemDefaults_ = value; }
    // Listing dates take the current year (31 December keeps its own).
    bool FtpIgnoreYear() const { return FtpIgnoreYear_; }
    void SetFtpIgnoreYear(bool value) { FtpIgnoreYear_ = value; }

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

    // libcurl's description of the last failure of a run, for diagnostics.
    const std::string& LastErrorText() const { return LastErrorText_; }

    // Replaces the clock (current UTC time) used by the date rules and by
    // MinFileAge: it stands for the server's clock.
    void SetUtcClock(std::function<pw::TDateTime()> clock) { UtcClock_ = std::move(clock); }

protected:
    int OpenSource() override;
    void CloseSource() override;
    int ListSource(TReplicateFileList& list, const std::string& mask) override;
    int CopyFile(const std::string& fileName, const TReplicateFileInfo& info) override;
    pw::TDateTime SourceClockUtc() const override { return UtcClock_(); }

private:
    struct TSession;
    int TakeListing(const TFtpListing& listing, const std::string& mask, pw::TDateTime nowLocal,
                    TReplicateFileList& list);
    int Download(const std::string& fileName, const TReplicateFileInfo& info);

    std::unique_ptr<TSession> Session_;
    std::string ServerName_;
    std::string UserName_;
    std::string UserPassword_;
    std::string LastErrorText_;
    std::function<pw::TDateTime()> UtcClock_;
    int Port_ = 21;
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
