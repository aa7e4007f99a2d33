#pragma once
// A test server run as a child process: started with a pipe as its standard
// input (servers of ours exit when it closes, so none outlives a crashed test)
// and expected to print "PORT <n>" as its first line once it listens.
// Stopping closes the pipe, sends SIGTERM and reaps the child.

#include <sys/types.h>

#include <string>
#include <vector>

namespace pwtest {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // arguments[0] is the program's path. Throws std::runtime_error, naming
    // label, when it cannot start or reports no port within 20 seconds.
    void Start(const std::string& label, std::vector<std::string> arguments);
    // Idempotent; port() keeps the port the server had.
    void Stop();
    int port() const { return port_; }
    // The child's process id while it runs, else -1.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdinPipe_ = -1;
    int port_ = 0;
};

}  // namespace pwtest
