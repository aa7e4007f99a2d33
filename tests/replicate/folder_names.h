#pragma once
// The names of the regular files in a folder, hidden ones included, sorted:
// what the replication tests compare a mirror (and leftover part files) with.

#include <string>
#include <vector>

#include "platform/files.h"

inline std::vector<std::string> Names(const std::string& folder, const std::string& mask = "*") {
    std::vector<std::string> names;
    for (const pw::FileInfo& f : pw::ScanFolder(folder, mask).files) names.push_back(f.name);
    return names;
}
