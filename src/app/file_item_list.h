#pragma once
// The folder scan's result: one TFileItem per file found, in an ordered list
// that owns them and looks names up exactly or ignoring letter case.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/datetime.h"

struct TFileItem {
    std::string FileName;  // without folder
    std::string AltKey;    // an optional second key
    std::int64_t Size = -1;
    std::uint32_t Attributes = 0;
    pw::TDateTime Created = 0;   // UTC
    pw::TDateTime Modified = 0;  // UTC
    pw::TDateTime Accessed = 0;  // UTC
};

class TFileItemList {
public:
    // Folder the names are relative to when an item is refreshed from the file system.
    explicit TFileItemList(std::string folder = std::string()) : folder_(std::move(folder)) {}

    bool CaseSensitive = false;

    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    TFileItem* ItemAt(int index) const;  // nullptr when out of range
    void DeleteAt(int index);            // ignored when out of range
    int IndexOfName(const std::string& name) const;
    int FindItem(const std::string& name, const std::string& altKey) const;
    // The found item, or a new one appended; nullptr for an empty name. With
    // refresh the item's data are read from the file system.
    TFileItem* AddOrGet(const std::string& name, const std::string& altKey, bool refresh);
    // Reads the item's size, attributes and times; a missing file gives Size -1 and zeros.
    void Refresh(TFileItem& item) const;

private:
    void Reindex();

    std::string folder_;
    std::vector<std::unique_ptr<TFileItem>> items_;
    // Upper-cased name -> indexes of the items with that name in any letter
    // case, in list order, so look-ups stay constant-time for caches of tens
    // of thousands of files under either case rule.
    std::unordered_map<std::string, std::vector<int>> index_;
};
