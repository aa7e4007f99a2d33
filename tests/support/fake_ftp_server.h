#pragma once
// A scripted FTP server on 127.0.0.1 for the cases a real server will not
// produce: hostile listings, transfers that break or stall part-way, a server
// that never greets. Passive mode only (EPSV and PASV). It serves one control
// connection at a time on its own thread and records every command.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeFtpServer {
public:
    enum class ERetr {
        Normal,        // the whole file, then 226
        BreakHalfway,  // half the file, then 426 (transfer aborted)
        ShortButOk,    // half the file, then 226 as if complete
        StallHalfway,  // half the file, then silence with the data connection open
    };

    FakeFtpServer();
    ~FakeFtpServer();
    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    // Set before the client connects.
    std::string Listing;                          // the LIST answer, sent as it stands
    std::map<std::string, std::string> Files;     // RETR and SIZE by exact name
    std::string AnyFileContent;                   // served for names not in Files, when set
    std::map<std::string, ERetr> RetrBehaviour;   // by name; Normal when absent
    bool NeverGreet = false;                      // accept, then say nothing

    int port() const { return port_; }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // "USER x", "RETR a.txt", ... in order of arrival.
    std::vector<std::string> Commands() const;
    int Connections() const { return connections_.load(); }

    void Stop();

private:
    void Serve();
    void Session(int control);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};
