#pragma once
// The FTP source set as the main window sets it for the text phase, against a
// loopback test server: shared by the FTP tests and the replication benchmark.

#include <string>

#include "replicate/replicate_ftp.h"
#include "support/ftp_server.h"

inline void SetTextPhaseSettings(TReplicateFtpToLocal& r, const pwtest::FtpServer& server,
                                 const std::string& dest, bool passive) {
    r.SetServerName(server.hostAndPort());
    r.SetUserName(server.user());
    r.SetUserPassword(server.password());
    r.SetSourcePath("/news");
    r.SetSourceFileMask("*.txt");
    r.SetDestinationPath(dest);
    r.SetCreateDestPath(true);
    r.SetIgnoreDate(true);
    r.SetUseUTCTime(true);
    r.SetFtpIgnoreYear(true);
    r.SetUsePassiveFtp(passive);
}
