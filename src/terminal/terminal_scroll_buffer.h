#pragma once
// TTeminalScrollBuffer: the ring that keeps the rows scrolled off the top of
// the activity terminal. Once full, each new row replaces the oldest, so at
// most capacity - 1 rows are held.

#include <array>
#include <cstddef>
#include <vector>

#include "terminal/terminal_cell.h"

class TTeminalScrollBuffer {
public:
    static constexpr int kColumns = 255;
    static constexpr int kMinCapacity = 2;
    static constexpr int kMaxCapacity = 4096;
    using Row = std::array<TTerminalCell, kColumns>;

    // The capacity is clamped to kMinCapacity..kMaxCapacity.
    explicit TTeminalScrollBuffer(int capacity);

    int Capacity() const { return static_cast<int>(rows_.size()); }
    // Rows held, at most Capacity() - 1.
    int Count() const;
    void Push(const Row& row);
    // Row i of the held rows, 0 being the oldest; i must be below Count().
    const Row& At(int i) const;

private:
    std::vector<Row> rows_;
    std::size_t head_ = 0;  // next slot to write
    std::size_t tail_ = 0;  // oldest row held
};
