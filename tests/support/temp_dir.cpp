#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "platform/paths.h"

namespace pwtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/plumwire-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return pw::JoinPath(path_, name); }

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
    const std::string path = file(name);
    pw::ForceDirectories(pw::ExtractFilePath(path));
    pw::WriteFileAtomically(path, bytes);
    return path;
}

std::string TempDir::read(std::string_view name) const { return pw::ReadFileBytes(file(name)); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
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
    if (root == nullptr) throw std::runtime_error("PLUMWIRE_TEST_DATA is not set");
    return pw::JoinPath(root, relative);
}

std::string ToolPath(std::string_view name) {
    const char* root = std::getenv("PLUMWIRE_TOOLS_DIR");
    if (root == nullptr) throw std::runtime_error("PLUMWIRE_TOOLS_DIR is not set");
    return pw::JoinPath(root, name);
}

}  // namespace pwtest
