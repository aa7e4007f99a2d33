/*
 * Owns the items in list order and keeps index_, keyed by upper-cased name, in step with their
 * positions. AddOrGet appends one index entry, while DeleteAt rebuilds the whole index because
 * erasing shifts every later position. Name look-ups go through the index; an alternate key is
 * found by scanning the list.
 */
#include "app/file_item_list.h"

#include "platform/codepage.h"
#include "platform/files.h"

void TFileItemList::Clear() {
    items_.clear();
    index_.clear();
}

TFileItem* TFileItemList::ItemAt(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

void TFileItemList::DeleteAt(int index) {
    if (index < 0 || index >= Count()) return;
    items_.erase(items_.begin() + index);
    Reindex();
}

void TFileItemList::Reindex() {
    index_.clear();
    for (int i = 0; i < Count(); ++i)
        index_[pw::AnsiUpperCase(items_[static_cast<size_t>(i)]->FileName)].push_back(i);
}

int TFileItemList::IndexOfName(const std::string& name) const {
    auto found = index_.find(pw::AnsiUpperCase(name));
    if (found == index_.end()) return -1;
    // When case is ignored, the first item in list order whose name matches in any case wins.
    if (!CaseSensitive) return found->second.front();
    // When case matters, each entry under the key is checked for an exact match: "abc" and "ABC"
    // share a key, but only one of them matches.
    for (const int i : found->second)
        if (items_[static_cast<size_t>(i)]->FileName == name) return i;
    return -1;
}

int TFileItemList::FindItem(const std::string& name, const std::string& altKey) const {
    // A non-empty alternate key alone decides, and the name is not compared.
    if (!altKey.empty()) {
        for (int i = 0; i < Count(); ++i)
            if (items_[static_cast<size_t>(i)]->AltKey == altKey) return i;
        return -1;
    }
    return IndexOfName(name);
}

TFileItem* TFileItemList::AddOrGet(const std::string& name, const std::string& altKey, bool refresh) {
    if (name.empty()) return nullptr;
    TFileItem* item = ItemAt(FindItem(name, altKey));
    if (item == nullptr) {
        items_.push_back(std::make_unique<TFileItem>());
        item = items_.back().get();
        item->FileName = name;
        item->AltKey = altKey;
        index_[pw::AnsiUpperCase(name)].push_back(Count() - 1);
    }
    if (refresh) Refresh(*item);
    return item;
}

void TFileItemList::Refresh(TFileItem& item) const {
    pw::FileInfo info;
    if (pw::GetFileInfo(folder_ + item.FileName, info)) {
        item.Size = static_cast<std::int64_t>(info.size);
        item.Attributes = 0;
        item.Created = info.creationUtc;
        item.Modified = info.lastWriteUtc;
        item.Accessed = info.lastAccessUtc;
    } else {
        // Size -1 marks a file whose data could not be read.
        item.Size = -1;
        item.Attributes = 0;
        item.Created = item.Modified = item.Accessed = 0;
    }
}
