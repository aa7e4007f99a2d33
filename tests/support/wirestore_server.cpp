/*
 * Runs the wirestore tool as a ServerProcess, with its store folder and line log inside a TempDir,
 * and reads back what it kept: item file names, one item's fields and the logged lines. dir_ is
 * declared before the two paths and process_, so the folder exists when the paths are built and
 * when the server starts.
 */
#include "support/wirestore_server.h"

#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace pwtest {

WireStoreServer::WireStoreServer(std::vector<std::string> extraArguments)
    : storeFolder_(dir_.file("store")), logPath_(dir_.file("lines.log")) {
    // Port 0 asks for a free port, which Start reads from the child's "PORT <n>" line.
    std::vector<std::string> arguments = {ToolPath("wirestore"), "--port", "0",
                                          "--address", "127.0.0.1", "--store", storeFolder_,
                                          "--log", logPath_, "--watch-stdin"};
    // Extra arguments go after the fixed ones.
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    process_.Start("wirestore", std::move(arguments));
}

WireStoreServer::~WireStoreServer() { stop(); }

void WireStoreServer::stop() { process_.Stop(); }

std::vector<std::string> WireStoreServer::itemFiles() const {
    std::vector<std::string> names;
    for (const pw::FileInfo& info : pw::ScanFolder(storeFolder_, "item-*.txt").files) {
        names.push_back(info.name);
    }
    return names;
}

std::map<std::string, std::string> WireStoreServer::readItem(const std::string& fileName) const {
    std::map<std::string, std::string> fields;
    std::istringstream in(dir_.read("store/" + fileName));
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        // Splits at the first colon only, so values may hold colons. Lines without one are
        // skipped, and a repeated field keeps its last value.
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return fields;
}

std::vector<std::string> WireStoreServer::receivedLines() const {
    std::vector<std::string> lines;
    // When the log does not exist yet the stream fails and the list stays empty.
    std::ifstream in(logPath_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace pwtest
