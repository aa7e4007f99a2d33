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

std::string TFileItemList::KeyOf(const std::string& name) const {
    return CaseSensitive ? name : pw::AnsiUpperCase(name);
}

void TFileItemList::Reindex() {
    index_.clear();
    for (int i = 0; i < Count(); ++i) index_.try_emplace(KeyOf(items_[static_cast<size_t>(i)]->FileName), i);
}

int TFileItemList::IndexOfName(const std::string& name) const {
    // The index is built with the case rule in force when items were added;
    // a changed rule is caught by checking the found item's name.
    auto found = index_.find(KeyOf(name));
    if (found != index_.end()) {
        const TFileItem& item = *items_[static_cast<size_t>(found->second)];
        if (CaseSensitive ? item.FileName == name : pw::AnsiCompareText(item.FileName, name) == 0)
            return found->second;
    }
    for (int i = 0; i < Count(); ++i) {
        const std::string& itemName = items_[static_cast<size_t>(i)]->FileName;
        if (CaseSensitive ? itemName == name : pw::AnsiCompareText(itemName, name) == 0) return i;
    }
    return -1;
}

int TFileItemList::FindItem(const std::string& name, const std::string& altKey) const {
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
        index_.try_emplace(KeyOf(name), Count() - 1);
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
        item.Size = -1;
        item.Attributes = 0;
        item.Created = item.Modified = item.Accessed = 0;
    }
}
