#pragma once
// Turns a failed libcurl connection or login into a sentence an operator can
// act on: which of the login, the TLS handshake, the certificate, the pinned
// key or the SSH host key failed. Private to the FTP source.

#include <curl/curl.h>

#include <string>

#include "replicate/ftp_security.h"

// What the SSH host key check found (recorded by the key callback).
enum class THostKeyCheck { NotDone, Match, Mismatch, Missing };

struct TConnectFailure {
    CURLcode Code = CURLE_OK;
    std::string Detail;  // libcurl's error buffer
    TFtpSecurity Security = TFtpSecurity::None;
    THostKeyCheck HostKey = THostKeyCheck::NotDone;
    bool Pinned = false;          // a pinned key or fingerprint was in use
    std::string KnownHostsFile;   // SFTP without a pin
};

// The sentence, then libcurl's detail in brackets.
std::string DescribeConnectFailure(const TConnectFailure& failure);
