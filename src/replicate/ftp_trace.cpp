#include "replicate/ftp_trace.h"

#include <curl/curl.h>

#include <cstdio>

#include "platform/codepage.h"

std::string MaskFtpCommand(std::string_view command) {
    if (command.size() >= 4 && pw::AnsiSameText(command.substr(0, 4), "PASS") &&
        (command.size() == 4 || command[4] == ' ' || command[4] == '\r' || command[4] == '\n'))
        return "PASS ****\r\n";
    return std::string(command);
}

std::string HostWithoutCredentials(std::string_view hostSetting) {
    const size_t at = hostSetting.rfind('@');
    if (at == std::string_view::npos) return std::string(hostSetting);
    const size_t scheme = hostSetting.find("://");
    const size_t start = scheme != std::string_view::npos && scheme < at ? scheme + 3 : 0;
    return std::string(hostSetting.substr(0, start)) + "****" + std::string(hostSetting.substr(at));
}

namespace {

int TraceToStderr(CURL*, curl_infotype type, char* data, size_t size, void*) {
    const std::string_view text(data, size);
    std::string line;
    switch (type) {
        case CURLINFO_TEXT: line = "* " + std::string(text); break;
        case CURLINFO_HEADER_IN: line = "< " + std::string(text); break;
        case CURLINFO_HEADER_OUT: line = "> " + MaskFtpCommand(text); break;
        default: return 0;  // file data and TLS records are not traced
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 0;
}

}  // namespace

void EnableFtpTrace(void* curl) {
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, TraceToStderr);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}
