/*
 * Reads the running libcurl's version and, with the security mode and the user's choice, decides
 * whether data connections go passive. It also formats the log line for when passive mode replaces
 * active.
 */
#include "replicate/ftp_data_mode.h"

#include <curl/curl.h>

unsigned RunningCurlVersion() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // Gives 0 when no info comes back; 0 lies below the affected range, so active mode is kept.
    return info != nullptr ? info->version_num : 0;
}

std::string CurlVersionText(unsigned version) {
    return std::to_string((version >> 16) & 0xff) + "." + std::to_string((version >> 8) & 0xff) + "." +
           std::to_string(version & 0xff);
}

bool CurlLeavesActiveDataInClear(unsigned version) {
    // Example: 7.88.1 is 0x075801, which lies inside [0x075700, 0x080000).
    return version >= CurlVersion(7, 87, 0) && version < CurlVersion(8, 0, 0);
}

bool UsePassiveDataConnections(TFtpSecurity security, bool passiveAsked, unsigned curlVersion) {
    if (passiveAsked) return true;
    const bool tls = security == TFtpSecurity::ExplicitTls || security == TFtpSecurity::ImplicitTls;
    return tls && CurlLeavesActiveDataInClear(curlVersion);
}

std::string PassiveInsteadOfActiveNote(unsigned curlVersion) {
    return "Passive mode is used although active mode is set: this libcurl (" + CurlVersionText(curlVersion) +
           ") cannot encrypt the data connections of active mode over TLS.";
}
