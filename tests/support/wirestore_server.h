#pragma once
// Starts the project's wire store server (tools/wirestore) on 127.0.0.1 on a
// free port, with its store folder and line log in a fresh temporary folder,
// and stops it again. Extra arguments select code lists and misbehaviour
// (see tools/wirestore/main.cpp), e.g. {"--at", "Time=refuse"}.

#include <map>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace pwtest {

class WireStoreServer {
public:
    explicit WireStoreServer(std::vector<std::string> extraArguments = {});
    ~WireStoreServer();
    WireStoreServer(const WireStoreServer&) = delete;
    WireStoreServer& operator=(const WireStoreServer&) = delete;

    int port() const { return process_.port(); }
    std::string portText() const { return std::to_string(port()); }
    const std::string& storeFolder() const { return storeFolder_; }

    // The stored items' file names (item-000001.txt ...), sorted.
    std::vector<std::string> itemFiles() const;
    // One stored item as field -> value, values in the escaped form they arrived in.
    std::map<std::string, std::string> readItem(const std::string& fileName) const;
    // Every line the server received, in order, without CR LF; each as
    // "<connection number>\t<line>".
    std::vector<std::string> receivedLines() const;

    void stop();

private:
    TempDir dir_;
    std::string storeFolder_;
    std::string logPath_;
    ServerProcess process_;
};

}  // namespace pwtest
