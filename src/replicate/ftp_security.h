#pragma once
// How the FTP source reaches its server: plain FTP, FTP over TLS (explicit,
// "AUTH TLS" on the usual port, or implicit, TLS from the first byte) or
// SFTP (over SSH). The host setting may name the way with a prefix.

#include <string>
#include <string_view>

enum class TFtpSecurity {
    None,         // plain FTP
    ExplicitTls,  // FTP, then "AUTH TLS"; the login and every transfer must be encrypted
    ImplicitTls,  // FTPS: TLS from the first byte (port 990 by default)
    Sftp,         // the SSH file transfer protocol (port 22 by default)
};

// The port a way of connecting uses by default: 21, 21, 990, 22.
int DefaultFtpPort(TFtpSecurity security);

// Takes a leading "ftp://", "ftpes://" (explicit TLS), "ftps://" (implicit
// TLS) or "sftp://" (any letter case) off host, and a trailing "/". The three
// secure prefixes set security; "ftp://" and no prefix leave it as it is.
// False for another "name://" prefix.
bool TakeFtpScheme(std::string_view& host, TFtpSecurity& security);

// "none", "explicit-tls", "implicit-tls", "sftp": for messages and settings.
const char* FtpSecurityName(TFtpSecurity security);
// The inverse of FtpSecurityName, any letter case; false for other text.
bool FtpSecurityFromName(std::string_view name, TFtpSecurity& security);

// The FtpSecurity setting read strictly: "0" to "3", the options dialog's
// choices (plain FTP, explicit TLS, implicit TLS, SFTP); an empty or missing
// setting is plain FTP. False for anything else ("4", "sftp", "1x"): an
// unknown way must never fall back to plain FTP.
bool FtpSecurityFromSetting(std::string_view text, TFtpSecurity& security);
