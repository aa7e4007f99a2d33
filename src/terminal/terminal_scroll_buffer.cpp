/*
 * A fixed ring of rows: Push writes at head_, and when head_ catches tail_, tail_ moves on,
 * dropping the oldest row. At counts from tail_.
 */
#include "terminal/terminal_scroll_buffer.h"

#include <algorithm>
#include <stdexcept>

TTeminalScrollBuffer::TTeminalScrollBuffer(int capacity)
    : rows_(static_cast<std::size_t>(std::clamp(capacity, kMinCapacity, kMaxCapacity))) {}

int TTeminalScrollBuffer::Count() const {
    // Adding the size first keeps the unsigned difference from wrapping: size 4, head 1, tail 3
    // gives (1+4-3)%4 = 2 rows.
    return static_cast<int>((head_ + rows_.size() - tail_) % rows_.size());
}

void TTeminalScrollBuffer::Push(const Row& row) {
    rows_[head_] = row;
    head_ = (head_ + 1) % rows_.size();
    if (head_ == tail_) tail_ = (tail_ + 1) % rows_.size();  // full: drop the oldest
}

const TTeminalScrollBuffer::Row& TTeminalScrollBuffer::At(int i) const {
    if (i < 0 || i >= Count()) throw std::out_of_range("TTeminalScrollBuffer::At: no such row");
    return rows_[(tail_ + static_cast<std::size_t>(i)) % rows_.size()];
}
