/*
 * Builds an operator-facing failure message from a TConnectFailure. Sentence picks a fixed
 * sentence for the libcurl code and varies some of them for SFTP. DescribeConnectFailure then
 * appends libcurl's error buffer in brackets, or the code's standard text when that buffer is
 * empty.
 */
#include "replicate/curl_failure.h"

namespace {

std::string Sentence(const TConnectFailure& f) {
    const bool ssh = f.Security == TFtpSecurity::Sftp;
    switch (f.Code) {
        case CURLE_LOGIN_DENIED:
            return ssh ? "The server refused the login: wrong user name, password or key."
                       : "The server refused the login: wrong user name or password.";
        case CURLE_USE_SSL_FAILED:
            return "The server does not offer TLS (it refused AUTH TLS).";
        case CURLE_SSL_CONNECT_ERROR:
            return "The TLS handshake with the server failed.";
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return "The server's public key does not match the pinned key.";
        case CURLE_SSL_CACERT_BADFILE:
            return "The CA file cannot be read.";
        // For SFTP the same code means a host-key failure. A pin takes precedence over the
        // known-hosts result, and any check state other than Mismatch is reported as an unknown
        // key.
        case CURLE_PEER_FAILED_VERIFICATION:
            if (!ssh)
                return "The server's certificate could not be verified (not signed by a trusted "
                       "authority, expired, or made out to another name).";
            if (f.Pinned) return "The server's host key does not match the pinned fingerprint.";
            if (f.HostKey == THostKeyCheck::Mismatch)
                return "The server's host key differs from the one in the known-hosts file \"" +
                       f.KnownHostsFile + "\": the key changed, or another machine answers.";
            return "The server's host key is unknown: it is not in the known-hosts file \"" +
                   f.KnownHostsFile + "\".";
        case CURLE_SSH:
            return "The SSH connection failed.";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "The server's name cannot be resolved.";
        case CURLE_COULDNT_CONNECT:
            return "The server cannot be reached.";
        case CURLE_OPERATION_TIMEDOUT:
            return "The server did not answer in time.";
        // Three codes for replies that cannot be parsed share one sentence; for FTP it also names
        // the likely causes.
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
            return ssh ? "The server's answer is not understood."
                       : "The server's answer is not understood (is it an FTP server, and is "
                         "TLS set as the server expects?).";
        // No reply, a receive error and a send error are all shown as the server closing the
        // connection.
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return "The server closed the connection.";
        // Any other code gets a generic sentence, and the bracketed detail then carries the
        // specifics.
        default:
            return "The connection to the server failed.";
    }
}

}  // namespace

std::string DescribeConnectFailure(const TConnectFailure& f) {
    std::string text = Sentence(f);
    // For example, CURLE_COULDNT_CONNECT with an empty Detail gives "The server cannot be
    // reached." followed by curl_easy_strerror's text in brackets. The brackets are left out only
    // when both texts are empty.
    const std::string detail = !f.Detail.empty() ? f.Detail : curl_easy_strerror(f.Code);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}
