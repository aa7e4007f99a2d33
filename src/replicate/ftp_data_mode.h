#pragma once
// Which way an FTP session's data connections go: passive (the client
// connects to the server) or active (the server connects back). Active mode
// is used when asked for, except over TLS with a libcurl that would leave
// the data connection unencrypted: libcurl 7.87.0 to 7.88.x accept the
// server's connection in active mode without starting TLS on it (fixed in
// 8.0.0), so the data would cross in clear or, with a server that insists
// on TLS, the transfer would stall until it times out.

#include <string>

#include "replicate/ftp_security.h"

// A libcurl version as curl_version_info gives it: 0xXXYYZZ for XX.YY.ZZ.
constexpr unsigned CurlVersion(unsigned major, unsigned minor, unsigned patch) {
    return (major << 16) | (minor << 8) | patch;
}

// The version of the libcurl the program runs with (not the one it was built with).
unsigned RunningCurlVersion();

// "7.88.1" for CurlVersion(7, 88, 1).
std::string CurlVersionText(unsigned version);

// True when libcurl of this version opens an active-mode data connection
// without TLS.
bool CurlLeavesActiveDataInClear(unsigned version);

// Passive data connections for a session: when asked for, and when active
// ones are asked for over TLS (explicit or implicit) but curlVersion cannot
// encrypt them. Plain FTP and SFTP keep what was asked.
bool UsePassiveDataConnections(TFtpSecurity security, bool passiveAsked, unsigned curlVersion);

// The log line of a session that uses passive mode in place of active for
// that reason.
std::string PassiveInsteadOfActiveNote(unsigned curlVersion);
