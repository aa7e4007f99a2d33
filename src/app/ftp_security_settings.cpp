/*
 * Reads one section's FTP security settings strictly and returns the first problem it finds, or an
 * empty TSettingProblem when there is none. FtpSecurity is parsed first and the five file and key
 * strings are copied. The HostAddress prefix is then resolved against FtpSecurity. A connection
 * that ends up plain FTP is refused if any setting that only encryption can use is filled.
 */
#include "app/ftp_security_settings.h"

#include "platform/formatsettings.h"

TSettingProblem ReadFtpSecuritySettings(const TQrKeyValueSections& settings, std::string_view section,
                                        std::string_view hostSetting, TFtpSecuritySettings& out) {
    // out is reset first, so fields from an earlier call do not survive an early return.
    out = TFtpSecuritySettings{};
    const std::string securityText = settings.GetRawValue(section, "FtpSecurity");
    if (!FtpSecurityFromSetting(securityText, out.Security))
        return {"FtpSecurity", "\"" + securityText + "\" is not one of 0 (plain FTP), 1 (explicit TLS), "
                               "2 (implicit TLS), 3 (SFTP)"};
    out.CaFile = settings.GetValue(section, "FtpCaFile", "");
    out.KnownHostsFile = settings.GetValue(section, "FtpKnownHostsFile", "");
    out.PinnedKey = settings.GetValue(section, "FtpPinnedKey", "");
    out.SshKeyFile = settings.GetValue(section, "FtpSshKeyFile", "");
    out.SshKeyPassphrase = settings.GetValue(section, "FtpSshKeyPassphrase", "");

    // A prefix in the host setting wins over a plain FtpSecurity, but must not
    // contradict a secure one.
    TFtpSecurity effective = out.Security;
    std::string_view host = pw::TrimView(hostSetting);
    // effective starts from FtpSecurity so that a prefix can replace it; a false return means the
    // prefix is unknown.
    if (!TakeFtpScheme(host, effective))
        return {"HostAddress", "its prefix names no known way of connecting (ftp://, ftpes://, ftps://, sftp://)"};
    // With FtpSecurity 0, any recognised prefix is accepted. With a nonzero FtpSecurity, a prefix
    // naming a different way of connecting is refused.
    if (out.Security != TFtpSecurity::None && effective != out.Security)
        return {"HostAddress", std::string("its prefix asks for ") + FtpSecurityName(effective) +
                                   " but FtpSecurity asks for " + FtpSecurityName(out.Security)};
    // Every encrypted way of connecting ends the checks here.
    if (effective != TFtpSecurity::None) return {};

    // The entries hold references to out's fields, so they see the values just read; the first
    // non-empty one, in this order, is reported.
    const struct {
        const char* key;
        const std::string& value;
    } encryptedOnly[] = {{"FtpPinnedKey", out.PinnedKey},
                         {"FtpCaFile", out.CaFile},
                         {"FtpKnownHostsFile", out.KnownHostsFile},
                         {"FtpSshKeyFile", out.SshKeyFile},
                         {"FtpSshKeyPassphrase", out.SshKeyPassphrase}};
    for (const auto& setting : encryptedOnly)
        if (!setting.value.empty())
            return {setting.key, "it only applies to an encrypted connection, but the connection is plain FTP "
                                 "(FtpSecurity 0 and no secure prefix in HostAddress)"};
    return {};
}
