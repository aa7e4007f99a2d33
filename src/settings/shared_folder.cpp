/*
 * The machine-wide Quoria4/System/ and Settings/ folders are built under ALLUSERSPROFILE or,
 * without it, the program's folder, and each is created on demand. Each step returns "" on
 * failure, and SharedSettingsFolder stops as soon as the System folder is unavailable.
 */
#include "settings/shared_folder.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/paths.h"

std::string ProductFolderName() { return "Quoria4"; }

std::string IncludeTrailingChar(std::string_view text, char ch) {
    std::string out(text);
    // An empty text stays empty rather than becoming just ch.
    if (!out.empty() && out.back() != ch) out += ch;
    return out;
}

std::string SharedSystemFolder() {
    const char* env = std::getenv("ALLUSERSPROFILE");
    // Linux has no such variable: the program's folder stands in for it.
    std::string base = env != nullptr ? std::string(env) : pw::ProgramFolder();
    if (base.empty()) return "";
    base = IncludeTrailingChar(pw::ToLocalSeparators(base), '/');
    const std::string folder = base + ProductFolderName() + "/System/";
    return pw::ForceDirectories(folder) ? folder : std::string();
}

std::string SharedSettingsFolder() {
    const std::string system = SharedSystemFolder();
    if (system.empty()) return "";
    const std::string folder = system + "Settings/";
    return pw::ForceDirectories(folder) ? folder : std::string();
}
