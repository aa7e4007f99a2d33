// The wire store tool itself, where the post client's tests do not reach it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

// User and system CPU seconds the process has used, from /proc/<pid>/stat.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold spaces), from the state on.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 13) return -1;
    // utime and stime are fields 14 and 15 of the whole line.
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(WireStoreTool, OutOfDescriptorsItWaitsWithoutSpinning) {
    pwtest::TempDir dir;
    // UBSan's vptr check probes memory through a pipe of its own: in a process
    // out of descriptors it reports the virtual calls of std::thread as an
    // "invalid vptr". That is the sanitizer runtime failing for want of a
    // descriptor, not the tool: the tool keeps running after such a report.
    const char* options = std::getenv("UBSAN_OPTIONS");
    const std::string ubsan = std::string(options != nullptr ? options : "") + ":halt_on_error=0";
    pwtest::ScopedEnv sanitizer("UBSAN_OPTIONS", ubsan.c_str());
    pwtest::ServerProcess server;
    // Sixteen descriptors: a dozen sessions use them up.
    server.Start("wirestore", {"/usr/bin/prlimit", "--nofile=16", "--", pwtest::ToolPath("wirestore"), "--port", "0",
                               "--address", "127.0.0.1", "--store", dir.file("store"), "--watch-stdin"});
    std::vector<int> clients;
    for (int i = 0; i < 24; ++i) {
        const int fd = ConnectTo(server.port());
        if (fd >= 0) clients.push_back(fd);
    }
    ASSERT_GE(clients.size(), 16u) << "the backlog holds what the tool cannot accept";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Waiting for a descriptor costs next to no CPU; retrying accept at once would burn a core.
    const double before = CpuSeconds(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = CpuSeconds(server.pid()) - before;
    ASSERT_GE(before, 0);
    EXPECT_LT(used, 0.1) << "CPU seconds used in 2 s while out of descriptors";

    for (const int fd : clients) ::close(fd);
    server.Stop();
}
