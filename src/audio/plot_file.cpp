/*
 * Turns 16-bit PCM into a plot file of one signed byte per point. Audio passed to WriteAndLoad
 * collects in a block buffer, or is taken in place when a whole block is available. ScaleBlock
 * reduces each block to points in plotData_. AddToWriteBuff batches the points and writes each
 * full batch to an atomic file writer. The expected call order is FileName, then Open, then any
 * number of WriteAndLoad calls, then WriteFlush, then Close. Every step catches its own
 * exceptions, logs them and carries on; failed_ records a write error so that Close does not
 * commit the file.
 */
#include "audio/plot_file.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "audio/debug_logger.h"
#include "platform/files.h"
#include "platform/little_endian.h"

namespace {

void LogFailure(const char* prefix, const std::exception& e) {
    QfsDebugLog(std::string(prefix) + e.what());
}
void LogFailure(const char* prefix) { QfsDebugLog(std::string(prefix) + "Unknown exception"); }

// Reads the index-th signed 16-bit sample, two bytes per sample.
inline int Sample(const unsigned char* bytes, int index) { return pw::GetI16(bytes + 2 * index); }

}  // namespace

// Supplies the catch clauses for a try block; after logging, execution continues past the guard.
#define PLOT_GUARD(prefix)            \
    catch (const std::exception& e) { \
        LogFailure(prefix, e);        \
    }                                 \
    catch (...) {                     \
        LogFailure(prefix);           \
    }

void TMemBuff::Append(const void* data, size_t count, size_t& consumed) {
    // When the write buffer is already full, n is 0; the caller must empty the buffer to make
    // progress.
    if (consumed >= count) return;
    const size_t n = std::min(count - consumed, data_.size() - fill_);
    std::memcpy(data_.data() + fill_, static_cast<const unsigned char*>(data) + consumed, n);
    fill_ += n;
    consumed += n;
}

// Both values are clamped to at least 1. This keeps rate / pointsPerBlock_ defined and ensures
// that an emptied write buffer always accepts bytes.
TPlotFile::TPlotFile(int pointsPerBlock, int writeBufferSize)
    : writeBufferSize_(std::max(writeBufferSize, 1)),
      pointsPerBlock_(std::max(pointsPerBlock, 1)) {}

TPlotFile::~TPlotFile() = default;  // an unclosed file's temporary is removed by its writer

bool TPlotFile::Open(const std::string& name, int samplesPerSecond, int channels,
                     int bytesPerSample) {
    try {
        name_ = name;
        filePath_ = FileName;
        channels_ = channels;
        bytesPerSample_ = bytesPerSample;
        const int rate = std::max(samplesPerSecond, 0);
        // Only 16-bit audio is plotted; below 1000 Hz a point would cover no sample.
        samplesPerPoint_ = bytesPerSample == 2 ? rate / pointsPerBlock_ : 0;
        plotBuff_ = std::make_unique<TMemBuff>(
            samplesPerPoint_ > 0 ? static_cast<size_t>(bytesPerSample) * rate : 0);
        plotData_ = std::make_unique<TMemBuff>(static_cast<size_t>(pointsPerBlock_));
        stereo_ = channels != 1;
        writeBuff_ = std::make_unique<TMemBuff>(static_cast<size_t>(writeBufferSize_));
        // Set before OpenFileWrite because InitHeader writes it into the header.
        samplesPerSecond_ = rate;
        return OpenFileWrite();
    }
    PLOT_GUARD("Plotfile.Open - ")
    return false;
}

bool TPlotFile::OpenFileWrite() {
    try {
        // Drops any earlier writer before a new one is made for the same path.
        file_.reset();
        failed_ = false;
        file_ = std::make_unique<pw::AtomicFileWriter>(filePath_);
        InitHeader();
        // The header and name go only into the write buffer; nothing reaches the file until a
        // buffer fills or WriteFlush runs.
        AddToWriteBuff(header_, kHeaderSize);
        AddToWriteBuff(reinterpret_cast<const unsigned char*>(name_.data()), name_.size());
        // Resets the max/min alternation so every file starts its points the same way: the first
        // point is a minimum, because ScaleBlock flips the toggle before each point.
        maxToggle_ = true;
        return true;
    }
    PLOT_GUARD("Plotfile.OpenFileWrite - ")
    file_.reset();
    return false;
}

void TPlotFile::InitHeader() {
    try {
        std::memset(header_, 0, sizeof header_);
        pw::PutU32(header_ + 0, kMagic);
        pw::PutU32(header_ + 4, kHeaderSize);
        pw::PutU32(header_ + 8, static_cast<std::uint32_t>(samplesPerSecond_));
        pw::PutU32(header_ + 12, static_cast<std::uint32_t>(channels_));
        // The offset of the first point, for example 36 + 5 = 41 for a five-byte name.
        pw::PutU32(header_ + 16, kHeaderSize + static_cast<std::uint32_t>(name_.size()));
    }
    PLOT_GUARD("Plotfile.InitHeader - ")
}

bool TPlotFile::AddToWriteBuff(const unsigned char* data, size_t count) {
    bool wrote = false;
    try {
        // Returns true only when this call wrote at least one full buffer to the file.
        if (!writeBuff_) return false;
        size_t consumed = 0;
        while (consumed < count) {
            writeBuff_->Append(data, count, consumed);
            if (writeBuff_->Full()) {
                const size_t n = writeBuff_->Fill();
                // The buffer is emptied before the write. When there is no file or a write has
                // already failed, the bytes are dropped so the loop can go on.
                writeBuff_->SetFill(0);
                if (!file_ || failed_) continue;
                try {
                    file_->Write(writeBuff_->Data(), n);
                    wrote = true;
                } catch (...) {
                    failed_ = true;
                    // Rethrown to the outer guard, which stops this call; the rest of the data is
                    // dropped.
                    throw;
                }
            }
        }
    }
    PLOT_GUARD("Plotfile.AddToWriteBuff - ")
    return wrote;
}

void TPlotFile::ScaleSmI(int chunk, const unsigned char* bytes) {
    try {
        // Only the first samplesPerPoint_/2 + 1 samples of a chunk are examined, for example 23 of
        // 44. Dividing by 256 keeps the high byte, so the range -32768..32767 maps to -128..127.
        const int examined = samplesPerPoint_ / 2 + 1;
        int extreme = Sample(bytes, 0);
        for (int k = 1; k < examined; ++k) {
            const int v = Sample(bytes, k);
            extreme = maxToggle_ ? std::max(extreme, v) : std::min(extreme, v);
        }
        plotData_->Data()[chunk] =
            static_cast<unsigned char>(static_cast<signed char>(extreme / 256));
    }
    PLOT_GUARD("Plotfile.ScaleSmI - ")
}

void TPlotFile::ScaleSmI2Channel(int chunk, const unsigned char* bytes) {
    try {
        const int examined = samplesPerPoint_ / 2 + 1;
        int left = Sample(bytes, 0);
        // Samples alternate left and right: even indices feed left and odd indices feed right.
        int right = examined > 1 ? Sample(bytes, 1) : 0;
        for (int k = 2; k < examined; ++k) {
            const int v = Sample(bytes, k);
            int& target = (k % 2 == 0) ? left : right;
            target = maxToggle_ ? std::max(target, v) : std::min(target, v);
        }
        unsigned char* points = plotData_->Data();
        points[chunk] = static_cast<unsigned char>(static_cast<signed char>(left / 256));
        // The right value goes into the next point slot, if that slot lies within the point
        // buffer.
        if (chunk + 1 < static_cast<int>(plotData_->Capacity())) {
            points[chunk + 1] = static_cast<unsigned char>(static_cast<signed char>(right / 256));
        }
    }
    PLOT_GUARD("Plotfile.ScaleSmI2Channel - ")
}

void TPlotFile::ScaleBlock() { ScaleBlock(plotBuff_->Data(), plotBuff_->Fill()); }

void TPlotFile::ScaleBlock(const unsigned char* block, size_t fill) {
    try {
        plotData_->SetFill(0);
        if (samplesPerPoint_ <= 0) return;
        const size_t stride = 2 * static_cast<size_t>(samplesPerPoint_);
        // Bytes after the last whole stride give no point. For example, 88200 / 88 = 1002 strides,
        // capped at 1000 points.
        const int chunks =
            static_cast<int>(std::min(fill / stride, static_cast<size_t>(pointsPerBlock_)));
        for (int i = 0; i < chunks; ++i) {
            maxToggle_ = !maxToggle_;
            const unsigned char* bytes = block + static_cast<size_t>(i) * stride;
            if (!stereo_) {
                ScaleSmI(i, bytes);
            } else if (i % 2 == 0) {
                ScaleSmI2Channel(i, bytes);
            }
        }
        plotData_->SetFill(static_cast<size_t>(chunks));
    }
    PLOT_GUARD("Plotfile.ScaleBlock - ")
}

void TPlotFile::WriteFlush() {
    try {
        // The buffers are null until Open has run.
        if (!writeBuff_ || !plotBuff_ || !plotData_) return;
        ScaleBlock();
        AddToWriteBuff(plotData_->Data(), plotData_->Fill());
        plotBuff_->SetFill(0);
        plotData_->SetFill(0);
        // Writes the partly filled write buffer, which AddToWriteBuff alone would hold back.
        if (file_ && !failed_ && writeBuff_->Fill() > 0) {
            const size_t n = writeBuff_->Fill();
            writeBuff_->SetFill(0);
            try {
                file_->Write(writeBuff_->Data(), n);
            } catch (...) {
                failed_ = true;
                throw;
            }
        }
    }
    PLOT_GUARD("Plotfile.WriteFlush - ")
}

void TPlotFile::Close() {
    try {
        // Commits only when every write succeeded.
        if (file_ && !failed_) file_->Commit();
    }
    PLOT_GUARD("Plotfile.Close - ")
    file_.reset();
}

TPlotFileExt::TPlotFileExt(int pointsPerBlock, int writeBufferSize, int /*cacheBlockSize*/)
    : TPlotFile(pointsPerBlock, writeBufferSize) {}

TPlotFileExt::~TPlotFileExt() = default;

bool TPlotFileExt::WriteAndLoad(const void* data, size_t count) {
    bool ok = true;
    try {
        // Returns true without plotting when plotting is off, Open has not run, or data is null.
        if (!plotBuff_ || plotBuff_->Capacity() == 0 || !data) return true;
        const auto* bytes = static_cast<const unsigned char*>(data);
        const size_t block = plotBuff_->Capacity();
        size_t consumed = 0;
        while (consumed < count) {
            // For example, with an 88200-byte block, an empty buffer and 100000 bytes, the first
            // 88200 bytes are plotted in place. The remaining 11800 bytes are copied in to wait
            // for more audio or for WriteFlush.
            if (plotBuff_->Fill() == 0 && count - consumed >= block) {
                // A whole block in the caller's bytes is plotted where it is.
                ScaleBlock(bytes + consumed, block);
                AddToWriteBuff(plotData_->Data(), plotData_->Fill());
                // failed_ stays set once set, so after one failed write every later block reports
                // false.
                if (failed_) ok = false;
                consumed += block;
                continue;
            }
            plotBuff_->Append(data, count, consumed);
            if (plotBuff_->Full()) {
                ScaleBlock();
                AddToWriteBuff(plotData_->Data(), plotData_->Fill());
                if (failed_) ok = false;
                plotBuff_->SetFill(0);
            }
        }
    }
    PLOT_GUARD("Plotfile.TPlotFileEx.WriteAndLoad - ")
    return ok;
}
