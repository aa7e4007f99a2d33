#pragma once
// The waveform plot file (".plt") written beside every filed clip: a coarse
// envelope of 16-bit PCM, one signed byte per point, about one point per
// millisecond per channel. Points are computed per block from a fixed block
// buffer while the audio is copied, and the file is written in pieces. Plotting
// never stops filing: every failure is written to the debug log and ignored.
//
// The file is written to a temporary beside it and renamed over any old file
// on Close, so an existing plot is replaced, never half overwritten.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pw {
class AtomicFileWriter;
}

// A byte buffer of fixed capacity with a fill count.
class TMemBuff {
public:
    explicit TMemBuff(size_t capacity = 0) : data_(capacity) {}
    // Copies min(count - consumed, capacity - fill) bytes from data + consumed
    // to the end of the filled part; advances fill and consumed.
    void Append(const void* data, size_t count, size_t& consumed);
    bool Full() const { return fill_ == data_.size(); }
    size_t Capacity() const { return data_.size(); }
    size_t Fill() const { return fill_; }
    void SetFill(size_t fill) { fill_ = fill; }
    unsigned char* Data() { return data_.data(); }
    const unsigned char* Data() const { return data_.data(); }

private:
    std::vector<unsigned char> data_;
    size_t fill_ = 0;
};

class TPlotFile {
public:
    static constexpr std::uint32_t kMagic = 0x007CFFE2;
    static constexpr std::uint32_t kHeaderSize = 36;

    TPlotFile(int pointsPerBlock, int writeBufferSize);
    virtual ~TPlotFile();
    TPlotFile(const TPlotFile&) = delete;
    TPlotFile& operator=(const TPlotFile&) = delete;

    // The path of the file to write; set before Open.
    std::string FileName;

    // Opens FileName for writing and puts the header and name into the write
    // buffer; true when the file is open. name is written after the header.
    bool Open(const std::string& name, int samplesPerSecond, int channels, int bytesPerSample);
    // Plots the last, partial block and writes every remaining point.
    void WriteFlush();
    // Closes the file (renaming the finished file into place).
    void Close();

    int SamplesPerPoint() const { return samplesPerPoint_; }

protected:
    bool AddToWriteBuff(const unsigned char* data, size_t count);
    void ScaleBlock();  // the block buffer's points
    void ScaleBlock(const unsigned char* block, size_t fill);
    void ScaleSmI(int chunk, const unsigned char* bytes);
    void ScaleSmI2Channel(int chunk, const unsigned char* bytes);
    bool OpenFileWrite();
    void InitHeader();

    int bytesPerSample_ = 2;
    std::string name_;
    std::string filePath_;
    int writeBufferSize_;
    int pointsPerBlock_;
    int samplesPerPoint_ = 0;
    int samplesPerSecond_ = 0;
    std::unique_ptr<TMemBuff> plotBuff_;
    std::unique_ptr<TMemBuff> writeBuff_;
    bool stereo_ = false;
    bool maxToggle_ = true;
    int channels_ = 1;
    std::unique_ptr<pw::AtomicFileWriter> file_;
    bool failed_ = false;  // a write failed: the file is not put in place
    unsigned char header_[kHeaderSize] = {};
    std::unique_ptr<TMemBuff> plotData_;
};

class TPlotFileExt : public TPlotFile {
public:
    // The filing uses 1000 points per block, an 8192-byte write buffer and
    // 1024-byte pieces for the point list (which nothing reads, so it is not kept).
    TPlotFileExt(int pointsPerBlock = 1000, int writeBufferSize = 8192, int cacheBlockSize = 1024);
    ~TPlotFileExt() override;

    // Feeds audio bytes; true unless writing points failed.
    bool WriteAndLoad(const void* data, size_t count);
};
