/*
 * Holds table lines in chunks of fewer than 2*kChunk lines, with starts_ giving each chunk's first
 * index and count_ the total, so inserting or removing shifts one chunk rather than the whole
 * list. Insert and Take keep starts_ current, either by adjusting the later chunks or by calling
 * Restart after a split or an emptied chunk. Every index passed to At, Locate or Take must lie
 * within 0..count_-1.
 */
#include "csv/csv_line_list.h"

#include <algorithm>

void TCsvLineList::Locate(int index, size_t& chunk, size_t& offset) const {
    // The last chunk whose first line is at or before index.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), index);
    // With starts {0, 100, 250} and index 120, upper_bound points at 250, giving chunk 1 and
    // offset 20.
    chunk = static_cast<size_t>(it - starts_.begin()) - 1;
    offset = static_cast<size_t>(index - starts_[chunk]);
}

const TCsvLine& TCsvLineList::At(int index) const {
    size_t c, o;
    Locate(index, c, o);
    return chunks_[c][o];
}

TCsvLine& TCsvLineList::At(int index) {
    size_t c, o;
    Locate(index, c, o);
    return chunks_[c][o];
}

void TCsvLineList::Restart() {
    starts_.resize(chunks_.size());
    int start = 0;
    for (size_t c = 0; c < chunks_.size(); ++c) {
        starts_[c] = start;
        start += static_cast<int>(chunks_[c].size());
    }
    count_ = start;
}

void TCsvLineList::Insert(int index, TCsvLine line) {
    if (chunks_.empty()) {
        chunks_.emplace_back();
        chunks_.back().reserve(kChunk);
        starts_.assign(1, 0);
    }
    size_t c, o;
    // An index of count_ or beyond appends to the last chunk; an index on a chunk boundary goes to
    // the front of the later chunk.
    if (index >= count_) {
        c = chunks_.size() - 1;
        o = chunks_[c].size();
    } else {
        Locate(index, c, o);
    }
    auto& chunk = chunks_[c];
    chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(o), std::move(line));
    // A chunk that reaches 2*kChunk lines is cut into two halves of kChunk each, and Restart
    // rebuilds starts_ and count_ with the new line included.
    if (chunk.size() >= 2 * kChunk) {
        std::vector<TCsvLine> upper(std::make_move_iterator(chunk.begin() + kChunk),
                                    std::make_move_iterator(chunk.end()));
        chunk.resize(kChunk);
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(upper));
        Restart();
        return;
    }
    ++count_;
    for (size_t k = c + 1; k < starts_.size(); ++k) ++starts_[k];
}

TCsvLine TCsvLineList::Take(int index) {
    size_t c, o;
    Locate(index, c, o);
    auto& chunk = chunks_[c];
    TCsvLine line = std::move(chunk[o]);
    chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(o));
    // An emptied chunk is removed, so Locate never lands in a chunk with no lines.
    if (chunk.empty()) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
        Restart();
    } else {
        --count_;
        for (size_t k = c + 1; k < starts_.size(); ++k) --starts_[k];
    }
    return line;
}

void TCsvLineList::Clear() {
    chunks_.clear();
    starts_.clear();
    count_ = 0;
}

void TCsvLineList::Reverse() {
    // Reversing the chunk order and each chunk reverses the whole list; starts_ must be rebuilt
    // because the chunk sizes now come in the opposite order.
    std::reverse(chunks_.begin(), chunks_.end());
    for (auto& chunk : chunks_) std::reverse(chunk.begin(), chunk.end());
    Restart();
}

std::vector<TCsvLine> TCsvLineList::Release() {
    std::vector<TCsvLine> lines;
    lines.reserve(static_cast<size_t>(count_));
    for (auto& chunk : chunks_)
        for (auto& line : chunk) lines.push_back(std::move(line));
    Clear();
    return lines;
}

void TCsvLineList::Assign(std::vector<TCsvLine> lines) {
    Clear();
    // Cut into chunks of kChunk lines, the last possibly shorter; an empty input leaves no chunk
    // until the next Insert.
    for (size_t i = 0; i < lines.size(); i += kChunk) {
        const size_t end = std::min(lines.size(), i + kChunk);
        chunks_.emplace_back(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(i)),
                             std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    Restart();
}
