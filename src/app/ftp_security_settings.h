#pragma once
// The FTP source's security settings, read strictly. An unknown way of
// connecting, or a setting that only an encrypted connection can honour while
// the connection would be plain FTP, makes the settings invalid: the program
// never sends the password in clear because a setting was mistyped.

#include <string>
#include <string_view>

#include "replicate/ftp_security.h"
#include "settings/key_value_sections.h"

struct TFtpSecuritySettings {
    TFtpSecurity Security = TFtpSecurity::None;  // "FtpSecurity"
    std::string CaFile;                          // "FtpCaFile"
    std::string KnownHostsFile;                  // "FtpKnownHostsFile"
    std::string PinnedKey;                       // "FtpPinnedKey"
    std::string SshKeyFile;                      // "FtpSshKeyFile"
    std::string SshKeyPassphrase;                // "FtpSshKeyPassphrase"
};

// The setting at fault and why; Key is empty when the settings are sound.
struct TSettingProblem {
    std::string Key;
    std::string Reason;
    bool Found() const { return !Key.empty(); }
};

// Reads the security settings of section into out; hostSetting is the
// "HostAddress" setting, whose prefix ("ftpes://", "ftps://", "sftp://") may
// name the way of connecting too.
TSettingProblem ReadFtpSecuritySettings(const TQrKeyValueSections& settings, std::string_view section,
                                        std::string_view hostSetting, TFtpSecuritySettings& out);
