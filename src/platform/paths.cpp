/*
 * Splits and joins paths, treating both '/' and '\\' as delimiters, and finds the running program
 * through /proc/self/exe. ExecutablePath moves the program's file name into the folder named by
 * PLUMWIRE_HOME when that is set; ProgramFolder follows it, while RealExecutableFolder always uses
 * the real link. Folder results keep their trailing delimiter.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace pw {

std::string RealExecutableFolder() {
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    // readlink does not add a NUL, so the string is built from the returned length n.
    if (n <= 0) return "./";
    return ExtractFilePath(std::string_view(buf, static_cast<size_t>(n)));
}

std::string ExecutablePath() {
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    const std::string real = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./plumwire");
    const char* home = std::getenv("PLUMWIRE_HOME");
    // Only the real binary's file name is kept: home "/srv/pw" and link "/usr/bin/plumwire" give
    // "/srv/pw/plumwire".
    if (home != nullptr && *home != '\0') return JoinPath(home, ExtractFileName(real));
    return real;
}

std::string ProgramFolder() { return ExtractFilePath(ExecutablePath()); }

bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

static size_t LastDelimiter(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsPathDelimiter(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const size_t slash = LastDelimiter(path);
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    std::string out;
    // A dot counts only inside the file name, so "a.b/c" with ".txt" gives "a.b/c.txt", and an
    // empty ext removes the extension.
    if (dot != std::string_view::npos && dot >= nameStart)
        out.assign(path.substr(0, dot));
    else
        out.assign(path);
    out.append(ext);
    return out;
}

std::string ExtractFileName(std::string_view path) {
    const size_t slash = LastDelimiter(path);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFilePath(std::string_view path) {
    const size_t slash = LastDelimiter(path);
    // The delimiter is kept: "dir/file" gives "dir/".
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtractFileExt(std::string_view path) {
    const std::string name = ExtractFileName(path);
    const size_t dot = name.rfind('.');
    // The extension includes its dot, and ".bashrc" returns ".bashrc" whole.
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    // An empty path becomes "/".
    if (out.empty() || !IsPathDelimiter(out.back())) out += '/';
    return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    while (out.size() > 1 && IsPathDelimiter(out.back())) out.pop_back();
    return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
    // An empty first part returns b unchanged, leading delimiters included.
    if (a.empty()) return std::string(b);
    std::string out(a);
    while (!b.empty() && IsPathDelimiter(b.front())) b.remove_prefix(1);
    if (!IsPathDelimiter(out.back())) out += '/';
    out.append(b);
    return out;
}

std::string ToLocalSeparators(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace pw
