/*
 * Gives the fuzz targets a fatal check, one scratch folder per process, and small helpers to fill
 * files and split inputs. ScratchFolder makes its folder with mkdtemp on first use and registers
 * an exit handler that removes it. Every ScratchFile path therefore lands in that one folder.
 * PutFile overwrites such a file, and SplitInput cuts a short head off a fuzzer input.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace pwfuzz {

void Broken(std::string_view what) {
    std::fprintf(stderr, "promise broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

namespace {

const std::string& ScratchFolder() {
    // Never freed: the exit handler that removes the folder runs after static
    // objects are destroyed.
    static const std::string* folder = [] {
        // Prefers /dev/shm when this process may write there, else /tmp.
        auto* made = new std::string(
            std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/plumwire-fuzz-XXXXXX");
        // mkdtemp fills in the trailing XXXXXX in place, which is why the string's own buffer is
        // passed.
        if (mkdtemp(made->data()) == nullptr) Broken("no scratch folder");
        std::atexit([] {
            std::error_code ignored;
            // Any removal failure is swallowed through the error_code, so nothing throws during
            // exit.
            std::filesystem::remove_all(*folder, ignored);
        });
        return made;
    }();
    return *folder;
}

}  // namespace

std::string ScratchFile(std::string_view name) { return ScratchFolder() + "/" + std::string(name); }

void PutFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Broken("cannot write a scratch file");
    std::size_t done = 0;
    // Loops because write may store fewer bytes than asked.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Broken("cannot write a scratch file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void SplitInput(std::string_view data, char separator, std::size_t maxHead, std::string_view& head,
                std::string_view& rest) {
    const std::size_t at = data.find(separator);
    // At most maxHead bytes may precede the separator. For example, "ab\ncd" with maxHead 64 gives
    // head "ab" and rest "cd". When the head is too long or there is no separator, rest keeps the
    // whole input, separator included.
    if (at == std::string_view::npos || at > maxHead) {
        head = {};
        rest = data;
        return;
    }
    head = data.substr(0, at);
    rest = data.substr(at + 1);
}

}  // namespace pwfuzz
