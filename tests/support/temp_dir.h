#pragma once
// A fresh temporary folder per test, removed with everything in it.

#include <string>
#include <string_view>

namespace pwtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing "/".
    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string file(std::string_view name) const;
    // Writes bytes to a file inside the folder (creating subfolders) and returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;

private:
    std::string path_;
};

// Sets (or with nullptr unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// tests/data/<relative> (PLUMWIRE_TEST_DATA overrides the folder).
std::string TestDataPath(std::string_view relative);
// The tool's program: <build>/tools/<name>/<name> (PLUMWIRE_TOOLS_DIR overrides <build>/tools).
std::string ToolPath(std::string_view name);

}  // namespace pwtest
