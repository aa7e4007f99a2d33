// TWaveReaderStream and TWaveWriterStream: the fixtures, hand-made headers
// whose chunk sizes lie, and the sizes the writer patches on close.

#include "audio/wave_stream.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Four bytes of v in the order pw::PutU32 writes them, the same order pw::GetU32 reads back when
// the writer's size fields are checked below.
std::string U32(std::uint32_t v) {
    std::string s(4, '\0');
    pw::PutU32(s.data(), v);
    return s;
}

// Builds a chunk as id, four-byte body length and body. The length never counts the pad byte,
// which is added after an odd body when pad is true, so Chunk("junk", "abc") is 4 + 4 + 3 + 1 = 12
// bytes.
std::string Chunk(const std::string& id, const std::string& body, bool pad = true) {
    std::string c = id + U32(static_cast<std::uint32_t>(body.size())) + body;
    if (pad && body.size() % 2) c += '\0';
    return c;
}

// The bytes TWaveFormatEx serializes for a 16-bit PCM format, used as the body of the fmt chunks
// below.
std::string PcmFmt(std::uint16_t channels = 1, std::uint32_t rate = 8000) {
    return TWaveFormatEx::Pcm(channels, rate, 16).ToBytes();
}

// The RIFF size counts "WAVE" and every chunk, which is the file length less the 8 bytes of "RIFF"
// and the size itself: Riff(Chunk("data", "ab")) gives size 14 in a 22-byte file.
std::string Riff(const std::string& chunks) {
    return "RIFF" + U32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// Reads until Read returns 0 or less, so both the end of the data and a failing read end the loop.
// A small block leaves a short last read: for ten bytes in blocks of 3 the reads are 3, 3, 3 and
// 1.
std::string ReadAll(pw::ByteStream& s, std::int64_t block = 1000) {
    std::string all, buffer(static_cast<std::size_t>(block), '\0');
    while (true) {
        const std::int64_t n = s.Read(buffer.data(), block);
        if (n <= 0) return all;
        all.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The source is made with new, passed with true, and never deleted by this test; the sources held
// on the stack below are passed with false.
TEST(WaveReaderTest, SkipsTheListChunkOfTheFixtureAndDeliversExactlyTheData) {
    const std::string bytes =
        pw::ReadFileBytes(pwtest::TestDataPath("audio/tone1000_44k_stereo.wav"));
    auto* source = new pw::MemoryStream(bytes);
    TWaveReaderStream reader(source, true);
    EXPECT_EQ(reader.Format().formatTag, 1);
    EXPECT_EQ(reader.Format().channels, 2);
    EXPECT_EQ(reader.Format().samplesPerSec, 44100u);
    EXPECT_EQ(reader.Format().bitsPerSample, 16);
    // 176400 bytes is one second: 44100 frames of 2 channels at 2 bytes each.
    EXPECT_EQ(reader.Size(), 176400);
    // 44 = 12 for the RIFF header + 24 for a 16-byte fmt chunk + 8 for the data header, the
    // HeaderLength the writer test shows.
    EXPECT_GT(reader.DataStart(), 44);  // after the LIST chunk
    const std::string data = ReadAll(reader, 32768);
    // The reads deliver exactly the data chunk's bytes from DataStart on, so nothing after the
    // data chunk in the file comes through.
    EXPECT_EQ(data, bytes.substr(static_cast<std::size_t>(reader.DataStart()), 176400));
    EXPECT_EQ(reader.Seek(0, pw::SeekOrigin::Beginning), 176400);
    // The reader takes no writes and reports 0 bytes written.
    EXPECT_EQ(reader.Write("x", 1), 0);
}

TEST(WaveReaderTest, WalksChunksByTheirSizesPaddingIncluded) {
    const std::string audio = "0123456789";
    struct Case {
        const char* name;
        std::string file;
    };
    // A fmt body over 4096 bytes: the reader must step over it by its declared size and still find
    // the data.
    std::string longFmt = PcmFmt() + std::string(5000, 'x');  // longer than 4096
    // The 16 PCM bytes are parsed and written again as an 18-byte record. Byte 0 becomes tag 2,
    // byte 16 becomes extra size 1, and the appended 'e' is that one extra byte, giving an odd fmt
    // body that Chunk pads.
    std::string oddFmt = TWaveFormatEx::FromBytes(PcmFmt().data(), 16).ToBytes(18);
    oddFmt[0] = 2;  // a non-PCM tag with extra size 1: 19 bytes
    oddFmt[16] = 1;
    oddFmt += 'e';
    // Every case holds the same ten data bytes. The reader must cope with padded odd chunks,
    // chunks before fmt and between fmt and data, and a RIFF size of 0.
    const Case cases[] = {
        {"odd chunk before data",
         Riff(Chunk("fmt ", PcmFmt()) + Chunk("junk", "abc") + Chunk("data", audio))},
        {"LIST between", Riff(Chunk("fmt ", PcmFmt()) + Chunk("LIST", std::string(30, 'l')) +
                              Chunk("data", audio))},
        {"chunk before fmt",
         Riff(Chunk("fact", "1234") + Chunk("fmt ", PcmFmt()) + Chunk("data", audio))},
        {"fmt longer than 4096", Riff(Chunk("fmt ", longFmt) + Chunk("data", audio))},
        {"fmt of odd length", Riff(Chunk("fmt ", oddFmt) + Chunk("data", audio))},
        {"RIFF size 0", "RIFF" + U32(0) + "WAVE" + Chunk("fmt ", PcmFmt()) + Chunk("data", audio)},
    };
    // Size is the data length, and reads in blocks of 3 return all ten bytes; once the data is
    // used up, a further Read returns 0 even with a null buffer.
    for (const Case& c : cases) {
        pw::MemoryStream source(c.file);
        TWaveReaderStream reader(&source, false);
        EXPECT_EQ(reader.Size(), 10) << c.name;
        EXPECT_EQ(ReadAll(reader, 3), audio) << c.name;
        EXPECT_EQ(reader.Read(nullptr, 5), 0) << c.name;
    }
    // cases[4] is the odd fmt case. Its one extra byte stays in the format; it is not taken for
    // padding or data.
    pw::MemoryStream odd(cases[4].file);
    TWaveReaderStream reader(&odd, false);
    EXPECT_EQ(reader.Format().formatTag, 2);
    EXPECT_EQ(reader.Format().extraSize, 1);
    ASSERT_EQ(reader.Format().extra.size(), 1u);
    EXPECT_EQ(reader.Format().extra[0], 'e');
}

// The data chunk claims 0xFFFFFFFF bytes but only six follow, so Size and the reads stop at the
// file's end.
TEST(WaveReaderTest, ADataSizeBeyondTheFileIsClampedToItsEnd) {
    const std::string file = Riff(Chunk("fmt ", PcmFmt())) + "data" + U32(0xFFFFFFFF) + "abcdef";
    pw::MemoryStream source(file);
    TWaveReaderStream reader(&source, false);
    EXPECT_EQ(reader.Size(), 6);
    EXPECT_EQ(ReadAll(reader), "abcdef");
}

// Broken structure gives the invalid-format message, and a fmt body that cannot be read in full
// gives the read message. A LIST size past the end counts as invalid, but a fmt size past the end
// is a read failure.
TEST(WaveReaderTest, BadHeadersGiveTheirMessages) {
    const std::string fmt = Chunk("fmt ", PcmFmt());
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    const char* invalid = "Invalid wave format in stream!";
    const Case cases[] = {
        {"empty", "", invalid},
        {"zeros", std::string(100, '\0'), invalid},
        {"not RIFF", "RIFX" + U32(100) + "WAVE" + fmt + Chunk("data", "ab"), invalid},
        {"not WAVE", "RIFF" + U32(100) + "AVI " + fmt + Chunk("data", "ab"), invalid},
        {"no fmt", Riff(Chunk("data", "ab")), invalid},
        {"no data", Riff(fmt + Chunk("LIST", "xx")), invalid},
        {"chunk size past the end",
         Riff(fmt + "LIST" + U32(0x7FFFFFF0) + "xx" + Chunk("data", "ab")), invalid},
        {"fmt size past the end", Riff("fmt " + U32(0x100000) + PcmFmt()),
         "Unable to read from wave stream"},
        {"fmt truncated", Riff("fmt " + U32(16) + "abc"), "Unable to read from wave stream"},
        {"data header truncated", Riff(fmt + "dat"), invalid},
    };
    for (const Case& c : cases) {
        auto* source = new pw::MemoryStream(c.file);
        try {
            TWaveReaderStream reader(source, true);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EWaveStream& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

// ---- Writer -------------------------------------------------------------------

TEST(WaveWriterTest, PatchesBothSizesOnClose) {
    pw::MemoryStream file;
    // The header is written during construction with the announced data size 1000, so both size
    // fields can be checked before any audio is written.
    TWaveWriterStream writer(&file, 1000, TWaveFormatEx::Pcm(1, 22050, 16), true);
    EXPECT_EQ(writer.HeaderLength(), 44);
    // The RIFF size at offset 4 is 44 - 8 + 1000 = 1036; the data size sits at offset 40, the last
    // field of the 44-byte header.
    EXPECT_EQ(pw::GetU32(file.Bytes().data() + 4), 1036u);
    EXPECT_EQ(pw::GetU32(file.Bytes().data() + 40), 1000u);
    const std::string audio(882, 'a');
    EXPECT_EQ(writer.Write(audio.data(), 882), 882);
    // Until Close, Size reports the announced 1000, not the 882 bytes written.
    EXPECT_EQ(writer.Size(), 1000);
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_EQ(writer.Size(), 882);
    // Close rewrites both fields from what was written: 36 + 882 = 918 and 882. The file is 44 +
    // 882 = 926 bytes, with no pad because 882 is even.
    EXPECT_EQ(pw::GetU32(file.Bytes().data() + 4), 918u);
    EXPECT_EQ(pw::GetU32(file.Bytes().data() + 40), 882u);
    EXPECT_EQ(file.Bytes().size(), 926u);
    // A second Close returns 0, and a Write after Close writes nothing, so the file stays at 926
    // bytes.
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_EQ(writer.Write("b", 1), 0);
    EXPECT_EQ(file.Bytes().size(), 926u);

    // What the reader makes of it.
    file.Seek(0, pw::SeekOrigin::Beginning);
    // The same stream, now passed with false, is read back as a wave file.
    TWaveReaderStream reader(&file, false);
    EXPECT_EQ(reader.Format().samplesPerSec, 22050u);
    EXPECT_EQ(ReadAll(reader), audio);
}

TEST(WaveWriterTest, OddFormatRecordsArePaddedAndCounted) {
    struct Case {
        std::uint16_t extraSize;
        std::uint32_t formatLength;
        bool padded;
    };
    // Tag 0x11, not the PCM tag 1, gives a record of 18 bytes plus extraSize: 18, 19 or 20. Only
    // the odd 19 gets a pad byte.
    for (const Case c : {Case{0, 18, false}, Case{1, 19, true}, Case{2, 20, false}}) {
        TWaveFormatEx format;
        format.formatTag = 0x11;
        format.channels = 1;
        format.samplesPerSec = 8000;
        format.extraSize = c.extraSize;
        format.extra.assign(c.extraSize, 0x77);
        pw::MemoryStream file;
        TWaveWriterStream writer(&file, 0, format, true);
        writer.Write("abcd", 4);
        ASSERT_EQ(writer.Close(), 0);
        const std::string& b = file.Bytes();
        const std::uint32_t pad = c.padded ? 1 : 0;
        // The fmt size field at offset 16 holds the record length without the pad.
        EXPECT_EQ(pw::GetU32(b.data() + 16), c.formatLength);
        // "data" starts after the 20 bytes of RIFF header and fmt chunk header, then the record
        // and the pad: 20 + 19 + 1 = 40 for extraSize 1.
        EXPECT_EQ(b.substr(20 + c.formatLength + pad, 4), "data") << c.extraSize;
        if (c.padded) {
            EXPECT_EQ(b[20 + c.formatLength], '\0');
        }
        // RIFF size = 4 for "WAVE" + 8 fmt header + record + pad + 8 data header + 4 audio bytes.
        // For extraSize 1 that is 44, and the file is 8 bytes more, so the pad is counted.
        EXPECT_EQ(pw::GetU32(b.data() + 4), 4 + 8 + c.formatLength + pad + 8 + 4);
        EXPECT_EQ(b.size(), 8 + pw::GetU32(b.data() + 4));
    }
}

// Takes at most allowed bytes in all; past that, Write returns fewer bytes than asked, down to 0.
struct ShortWriteStream : pw::MemoryStream {
    std::int64_t allowed;
    explicit ShortWriteStream(std::int64_t n) : allowed(n) {}
    std::int64_t Write(const void* b, std::int64_t count) override {
        const std::int64_t n = std::min(count, allowed);
        allowed -= n;
        return pw::MemoryStream::Write(b, n);
    }
};

TEST(WaveWriterTest, ShortWritesAreFailures) {
    ShortWriteStream full(10);
    try {
        // Ten bytes cannot hold the 44-byte header, so the short write makes the constructor throw
        // EWaveStream.
        TWaveWriterStream writer(&full, 0, TWaveFormatEx::Pcm(2, 44100, 16), true);
        ADD_FAILURE() << "no exception";
    } catch (const EWaveStream& e) {
        EXPECT_STREQ(e.what(), "Unable to read wave stream!");
    }

    // Seek always fails, so patching the sizes on Close cannot go back to the header.
    struct NoSeek : pw::MemoryStream {
        std::int64_t Seek(std::int64_t, pw::SeekOrigin) override { return -1; }
    } noSeek;
    TWaveWriterStream writer(&noSeek, 0, TWaveFormatEx::Pcm(2, 44100, 16), true);
    // Close reports the failure as code 4 rather than throwing; WaveStreamErrorText turns the code
    // into its message.
    EXPECT_EQ(writer.Close(), 4);
    EXPECT_EQ(WaveStreamErrorText(4), "Unable to position the wave stream!");

    // With the last argument false, Close does not patch the sizes, needs no Seek and returns 0.
    TWaveWriterStream unpatched(&noSeek, 0, TWaveFormatEx::Pcm(2, 44100, 16), false);
    EXPECT_EQ(unpatched.Close(), 0);
}

}  // namespace
