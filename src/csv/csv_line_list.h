#pragma once
// The record lines of a CSV table, each with its record id. Kept in chunks of
// a few hundred lines so that inserting or removing a line in the middle of a
// list of 100,000 costs a few hundred moves, not the whole list.

#include <cstdint>
#include <string>
#include <vector>

struct TCsvLine {
    std::string Text;
    std::int32_t Id = 0;
};

class TCsvLineList {
public:
    int Count() const { return count_; }
    // Index from 0; the caller keeps it below Count().
    const TCsvLine& At(int index) const;
    TCsvLine& At(int index);
    void Insert(int index, TCsvLine line);  // index 0 .. Count()
    void Append(TCsvLine line) { Insert(count_, std::move(line)); }
    TCsvLine Take(int index);  // removes and returns the line
    void Clear();
    void Reverse();
    // Moves every line out, in order, leaving the list empty; Assign is the reverse.
    std::vector<TCsvLine> Release();
    void Assign(std::vector<TCsvLine> lines);

private:
    static constexpr size_t kChunk = 256;
    void Locate(int index, size_t& chunk, size_t& offset) const;
    void Restart();  // recomputes starts_ from chunk sizes
    std::vector<std::vector<TCsvLine>> chunks_;
    std::vector<int> starts_;  // index of the first line of each chunk
    int count_ = 0;
};
