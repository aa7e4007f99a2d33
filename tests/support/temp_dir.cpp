/*
 * Gives each test its own folder, made with mkdtemp and removed with everything in it on
 * destruction, plus helpers that write and read files inside it. ScopedEnv sets or unsets an
 * environment variable and restores the earlier state when its scope ends. TestDataPath and
 * ToolPath locate test data and tool programs, and environment variables can override both
 * folders.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "platform/paths.h"

namespace pwtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place, so
    // pattern must be writable and then holds the created folder's path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/plumwire-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return pw::JoinPath(path_, name); }

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
    const std::string path = file(name);
    // Creates missing subfolders first, so a name such as "store/a.txt" works in a fresh folder.
    pw::ForceDirectories(pw::ExtractFilePath(path));
    pw::WriteFileAtomically(path, bytes);
    return path;
}

std::string TempDir::read(std::string_view name) const { return pw::ReadFileBytes(file(name)); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // getenv gives a non-null "" for a variable set to empty, so that case is restored as set, not
    // unset.
    if (const char* old = std::getenv(name)) {
        hadOld_ = true;
        old_ = old;
    }
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string TestDataPath(std::string_view relative) {
    const char* root = std::getenv("PLUMWIRE_TEST_DATA");
    return pw::JoinPath(root != nullptr && *root != '\0' ? root : PLUMWIRE_DEFAULT_TEST_DATA, relative);
}

std::string ToolPath(std::string_view name) {
    const char* root = std::getenv("PLUMWIRE_TOOLS_DIR");
    // An empty override is treated like an unset one.
    const std::string path = pw::JoinPath(root != nullptr && *root != '\0' ? root : PLUMWIRE_DEFAULT_TOOLS_DIR, name);
    // A tool is built in its own build folder, which bears its name.
    return pw::DirectoryExists(path) ? pw::JoinPath(path, name) : path;
}

}  // namespace pwtest
