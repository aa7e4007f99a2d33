// Writes the seed corpus of every fuzz target, made by the project's own
// writers: make_seeds <folder> creates <folder>/<target>/seed-N files.
//
//   wire_queue  queues laid out by CreateWireQueue and filled by the updater
//   audio_list  lists made by CreateEmptyAudioList and changed by the updater
//               (the last byte of each seed chooses the fuzzed operations)
//   ini         map texts written by IniDocument, after a "section\nkey\nvalue\n" head
//   settings    settings files written by TQrKeyValueSections, after "key\nvalue\n"
//   csv         cache lists saved by TCsvData
//   wave        wave files written by TWaveWriterStream
//   mp3         the MPEG fixtures of tests/data/audio (made by its make_fixtures.sh)
//   story       the demo feed's stories: "N" + a NewsML file, "T" + an agency text file
// The minimised damaged files of tests/data/damaged join their targets.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "audio/audio_list_file.h"
#include "audio/audio_list_updater.h"
#include "audio/wave_stream.h"
#include "csv/csv_data.h"
#include "platform/bytestream.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "settings/key_value_sections.h"
#include "wirequeue/wire_queue_updater.h"

namespace fs = std::filesystem;

namespace {

// The corpus root; main sets it before any Seed call.
fs::path out;

// Numbers each target's seeds from 1 in a static map, so seeds of one target never overwrite each
// other within a run. A second run starts again at seed-1. The target folder is created on every
// call.
void Seed(const std::string& target, const std::string& bytes) {
    static std::map<std::string, int> counts;
    fs::create_directories(out / target);
    const std::string name = "seed-" + std::to_string(++counts[target]);
    pw::WriteFileAtomically((out / target / name).string(), bytes);
}

// Ends every line, the last one included, with CRLF; an empty vector gives an empty text.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

void WireQueueSeeds() {
    // Three queues, the first one empty.
    for (int items : {0, 5, 150}) {
        pw::MemoryStream m;
        // A negative result counts as failure; the exception reaches main, which then returns 1.
        if (CreateWireQueue(&m, 100, 0) < 0) throw std::runtime_error("queue not created");
        TWireStreamUpdater u;
        u.Open(&m);
        u.SetFlushBetweenSteps(false);
        for (int i = 0; i < items; ++i) {
            TWireTransferObject item;
            item.SetBody("cycle " + std::to_string(i) + ": fire at the depot, smoke over the city");
            item.SetKeyWords("Cycle " + std::to_string(i));
            // Each item is i/24 later than the first: item 0 is at 46000 and item 24 at 46001.
            item.DateTime = 46000 + i / 24.0;
            item.Category = 'A';
            item.Priority = '1';
            u.Append(&item);
        }
        // The whole memory stream becomes one seed.
        Seed("wire_queue", m.Bytes());
    }
}

void AudioListSeeds(const fs::path& scratch) {
    const std::string path = (scratch / "List.nal").string();
    for (int entries : {0, 3, 6}) {
        // Each round starts with no file at the path, so every list is freshly created.
        fs::remove(path);
        audiolist::NewListOptions o;
        o.capacity = 8;
        o.maxTotalSize = 1e6;
        o.maxClipSize = 1e5;
        audiolist::CreateEmptyAudioList(path, o);
        {
            pw::FileStream file(path, pw::FileOpenMode::ReadWrite);
            TAudioListUpdater u;
            u.Open(&file, path);
            std::vector<std::int32_t> ids;
            for (int i = 0; i < entries; ++i) {
                TAudioClipTransferObject c;
                c.Name = "clip " + std::to_string(i);
                c.Size = 10000 + i;
                c.Flags = audiolist::kFlagRecording;
                c.FormatCode = audiolist::kFormatWave;
                u.Add(c, false, true);
                // Collects c.Id after each Add for the operations that follow.
                ids.push_back(c.Id);
            }
            // Runs only from three entries on, so ids[0] and ids[1] exist. The rounds with 3 and 6
            // entries each get one finished recording and one deletion; the empty round gets
            // neither.
            if (entries > 2) {
                u.FinishRecording(ids[0], 1000, 9000);
                u.Delete(ids[1]);
            }
            u.Close();
        }
        const std::string bytes = pw::ReadFileBytes(path);
        // Each list gives three seeds that differ only in their appended last byte, so the three
        // lists make nine seeds.
        for (char plan : {'\x00', '\x07', '\x2b'}) Seed("audio_list", bytes + plan);
    }
}

void IniSeeds() {
    pw::IniDocument doc;
    doc.WriteString("CATMAP", "AllowedCodes", "AB");
    doc.WriteString("CATMAP", "Item_A", "NWS|N??|");
    doc.WriteString("CATMAP", "Name_A", "  General news  ");
    doc.WriteString("PRIMAP", "AllowedCodes", "12");
    doc.WriteString("PRIMAP", "Item_1", "FLASH");
    // The head matches the ini target's three SplitInput calls. The first seed writes a new key
    // into CATMAP, the second into PRIMAP. The third has no text after the head, so its write goes
    // into an empty document.
    Seed("ini", "CATMAP\nItem_UA\nArts|\n" + doc.Text());
    Seed("ini", "PRIMAP\nName_2\nUrgent\n" + doc.Text());
    Seed("ini", "Plumwire\nUserAccount\nnew value\n");
}

void SettingsSeeds() {
    TQrKeyValueSections s;
    s.SetValue("Plumwire", "CycleDelay", "15");
    s.SetValue("Plumwire", "UseFtp", "1");
    s.SetValue("Plumwire", "FtpHost", "ftp.agency.example");
    s.SetValue("Plumwire", "LocalPath", "C:\\Feed\\");
    s.SetValue("Other", "Key", "Value");
    std::vector<std::string> lines;
    s.ToLines(lines);
    // The head matches the settings target's two SplitInput calls. The first seed changes an
    // existing key; the second adds a key whose value has surrounding blanks.
    Seed("settings", "CycleDelay\n7\n" + Join(lines));
    Seed("settings", "NewKey\n a value \n" + Join(lines));
}

void CsvSeeds(const fs::path& scratch) {
    const std::string path = (scratch / "list.csv").string();
    // Each entry is the header line of one table.
    const std::vector<std::vector<std::string>> tables = {
        {"\"File Name:s:255\",\"File Date:F\",\"File Size:F\",\"Post Attempts:N\",\"Posted Date:F\","
         "\"XMLAudioLink:s:255\""},
        {"\"Id:A\",\"Name:S:40\",\"When:T\""},
    };
    for (const auto& header : tables) {
        TCsvData t;
        t.LoadFromStrings(header);
        for (int r = 0; r < 4; ++r) {
            TCsvRecTransBuffer* b = t.CurrentRecordBuffer();
            // Each record starts from an empty line before its fields are set.
            b->FromLine("");
            for (int i = 0; i < t.FieldCount(); ++i) {
                // String fields alternate by row: even rows get the name holding a quote and a
                // comma, odd rows the plain name. Integer and auto-increment fields get the row
                // number; every other type gets 46000.5 plus the row number.
                if (b->FieldType(i) == cftString) b->SetString(i, r % 2 ? "story a.txt" : "quote\"d, story.txt");
                else if (b->FieldType(i) == cftInteger || b->FieldType(i) == cftAutoInc) b->SetInteger(i, r);
                else b->SetFloat(i, 46000.5 + r);
            }
            t.PostRecord();
        }
        // Both tables reuse one path; each save is read back at once.
        t.SaveToFile(path);
        Seed("csv", pw::ReadFileBytes(path));
    }
}

void WaveSeeds() {
    for (int bits : {8, 16}) {
        pw::MemoryStream m;
        // 8-bit seeds are mono, 16-bit seeds stereo.
        const int channels = bits == 8 ? 1 : 2;
        const TWaveFormatEx format = TWaveFormatEx::Pcm(static_cast<std::uint16_t>(channels), 8000,
                                                        static_cast<std::uint16_t>(bits));
        std::string pcm;
        for (int i = 0; i < 400; ++i) {
            // 400 frames of a 440 Hz sine at 8000 Hz. 8-bit samples are unsigned around 128 with
            // amplitude 100, giving 28 to 228. 16-bit samples are signed little-endian with
            // amplitude 16000. That makes 400 data bytes for the mono file and 1600 for the stereo
            // one.
            const double v = std::sin(i * 2 * M_PI * 440 / 8000);
            for (int c = 0; c < channels; ++c) {
                if (bits == 8) {
                    pcm += static_cast<char>(128 + static_cast<int>(v * 100));
                } else {
                    const auto s = static_cast<std::int16_t>(v * 16000);
                    pcm += static_cast<char>(s & 0xFF);
                    pcm += static_cast<char>((s >> 8) & 0xFF);
                }
            }
        }
        TWaveWriterStream writer(&m, 0, format, true);
        writer.Write(pcm.data(), static_cast<std::int64_t>(pcm.size()));
        writer.Close();
        // The seed is taken only after Close.
        Seed("wave", m.Bytes());
    }
}

void CopySeeds(const fs::path& data) {
    // Fixtures that do not exist are skipped without a message.
    for (const char* name : {"tone440_8k_mono.mp3", "tone440_48k_mono_id3.mp3", "tone1000_24k_stereo.mp2"})
        if (fs::exists(data / "audio" / name)) Seed("mp3", pw::ReadFileBytes((data / "audio" / name).string()));
    const fs::path damaged = data / "damaged";
    auto bytes = [&](const char* name) { return pw::ReadFileBytes((damaged / name).string()); };
    // The lambda only reads files, and it is first called after this check, so without the folder
    // none of the damaged seeds is made.
    if (!fs::exists(damaged)) return;
    Seed("wire_queue", bytes("logfile-1"));
    Seed("wire_queue", bytes("logfile-2"));
    Seed("audio_list", bytes("audiolist-1.nal") + '\x03');  // Delete of position 0
    Seed("audio_list", bytes("audiolist-2.nal") + '\x02');  // CancelRecording of position 0
    // Uses the same head as the third ini seed, followed by a damaged text.
    Seed("ini", "Plumwire\nUserAccount\nnew value\n" + bytes("ini-1"));
}

void StorySeeds(const fs::path& demoFeed) {
    if (!fs::exists(demoFeed)) return;
    // Reads only the folder itself, not its subfolders. Only the extensions .xml and .txt,
    // compared case-sensitively, become seeds.
    for (const auto& entry : fs::directory_iterator(demoFeed)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".xml") Seed("story", "N" + pw::ReadFileBytes(entry.path().string()));
        if (extension == ".txt") Seed("story", "T" + pw::ReadFileBytes(entry.path().string()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for wrong arguments, 1 for any exception, 0 on success.
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: make_seeds <corpus folder> [tests/data folder]\n";
        return 2;
    }
    try {
        out = argv[1];
        // Without a second argument, the compiled-in PLUMWIRE_TEST_DATA folder is used.
        const fs::path data = argc == 3 ? fs::path(argv[2]) : fs::path(PLUMWIRE_TEST_DATA);
        // Scratch files for the seed makers that need real files. It is removed only when every
        // step succeeded; an exception skips the removal.
        const fs::path scratch = out / ".scratch";
        fs::create_directories(scratch);
        WireQueueSeeds();
        AudioListSeeds(scratch);
        IniSeeds();
        SettingsSeeds();
        CsvSeeds(scratch);
        WaveSeeds();
        CopySeeds(data);
        StorySeeds(fs::path(PLUMWIRE_DEMO_DIR) / "feed");
        fs::remove_all(scratch);
    } catch (const std::exception& e) {
        std::cerr << "make_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
