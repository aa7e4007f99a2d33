#pragma once
// Program paths and path text helpers. Local paths are joined with "/"; names
// taken from data (Windows paths) are split on both "/" and "\".

#include <string>
#include <string_view>

namespace pw {

// The running program's path (/proc/self/exe). When PLUMWIRE_HOME is set, the
// same file name inside that folder: every file derived from the program's
// path (settings, maps, log file, cache) then lives there.
std::string ExecutablePath();
// The folder of ExecutablePath(), with a trailing "/".
std::string ProgramFolder();
// The folder holding the real executable, ignoring PLUMWIRE_HOME (for files
// shipped beside the program, such as libraries).
std::string RealExecutableFolder();

bool IsPathDelimiter(char c);
// path with its extension (from the last "." of the name) replaced by ext,
// which includes its dot; ext is appended when the name has no dot.
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// The name after the last "/" or "\".
std::string ExtractFileName(std::string_view path);
// Everything up to and including the last "/" or "\".
std::string ExtractFilePath(std::string_view path);
// The extension of the name, with its dot, or "".
std::string ExtractFileExt(std::string_view path);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// a + "/" + b, with exactly one "/" between them; b alone when a is empty.
std::string JoinPath(std::string_view a, std::string_view b);
// "\" turned into "/".
std::string ToLocalSeparators(std::string_view path);

}  // namespace pw
