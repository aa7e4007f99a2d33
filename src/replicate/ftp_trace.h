#pragma once
// The FTP dialogue on standard error (PLUMWIRE_FTP_TRACE=1), for diagnosing a
// feed, with the password masked: a trace pasted into a ticket or kept in the
// journal never holds it.

#include <string>
#include <string_view>

// The line to print for one command the client sent: "PASS ****" for a
// password (any letter case), else the line itself.
std::string MaskFtpCommand(std::string_view command);

// Host settings may carry credentials ("ftp://user:secret@host"): the text
// with everything before the host's "@" shown as "****", for messages.
std::string HostWithoutCredentials(std::string_view hostSetting);

// Switches the trace of this libcurl handle (a CURL*) on, through MaskFtpCommand.
void EnableFtpTrace(void* curl);
