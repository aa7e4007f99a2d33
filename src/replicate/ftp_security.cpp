#include "replicate/ftp_security.h"

#include "platform/codepage.h"
#include "platform/formatsettings.h"

int DefaultFtpPort(TFtpSecurity security) {
    switch (security) {
        case TFtpSecurity::ImplicitTls:
            return 990;
        case TFtpSecurity::Sftp:
            return 22;
        case TFtpSecurity::None:
        case TFtpSecurity::ExplicitTls:
        default:
            return 21;
    }
}

bool TakeFtpScheme(std::string_view& host, TFtpSecurity& security) {
    const size_t mark = host.find("://");
    if (mark != std::string_view::npos) {
        const std::string_view scheme = host.substr(0, mark);
        if (pw::AnsiSameText(scheme, "ftps"))
            security = TFtpSecurity::ImplicitTls;
        else if (pw::AnsiSameText(scheme, "ftpes"))
            security = TFtpSecurity::ExplicitTls;
        else if (pw::AnsiSameText(scheme, "sftp"))
            security = TFtpSecurity::Sftp;
        else if (!pw::AnsiSameText(scheme, "ftp"))
            return false;
        host.remove_prefix(mark + 3);
    }
    if (!host.empty() && host.back() == '/') host.remove_suffix(1);
    return true;
}

const char* FtpSecurityName(TFtpSecurity security) {
    switch (security) {
        case TFtpSecurity::ExplicitTls:
            return "explicit-tls";
        case TFtpSecurity::ImplicitTls:
            return "implicit-tls";
        case TFtpSecurity::Sftp:
            return "sftp";
        case TFtpSecurity::None:
        default:
            return "none";
    }
}

bool FtpSecurityFromName(std::string_view name, TFtpSecurity& security) {
    for (TFtpSecurity candidate : {TFtpSecurity::None, TFtpSecurity::ExplicitTls,
                                   TFtpSecurity::ImplicitTls, TFtpSecurity::Sftp}) {
        if (pw::AnsiSameText(name, FtpSecurityName(candidate))) {
            security = candidate;
            return true;
        }
    }
    return false;
}

bool FtpSecurityFromSetting(std::string_view text, TFtpSecurity& security) {
    text = pw::TrimView(text);
    if (text.empty()) {
        security = TFtpSecurity::None;
        return true;
    }
    static constexpr TFtpSecurity kByNumber[] = {TFtpSecurity::None, TFtpSecurity::ExplicitTls,
                                                 TFtpSecurity::ImplicitTls, TFtpSecurity::Sftp};
    if (text.size() != 1 || text[0] < '0' || text[0] > '3') return false;
    security = kByNumber[text[0] - '0'];
    return true;
}
