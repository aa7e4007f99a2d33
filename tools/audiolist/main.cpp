// audiolist: create an empty audio list, list its entries, or file a clip.
//
//   audiolist create LIST --capacity N --max-total BYTES --max-clip BYTES [--folder TEXT] [--force]
//   audiolist list LIST
//   audiolist file LIST AUDIO [--name NAME] [--user NAME] [--convert RATE CHANNELS]
//   [--no-make-room]
//
// Exit status: 0 done, 1 wrong arguments, 2 the list or the audio was refused.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "audio/audio_list_file.h"
#include "audio/audio_list_stream.h"
#include "audio/debug_logger.h"
#include "audio/media_list_errors.h"
#include "audio/save_to_audio_list.h"
#include "platform/bytestream.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/paths.h"

namespace {

// Prints the three command forms and returns exit status 1.
int Usage() {
    std::fprintf(
        stderr,
        "usage:\n"
        "  audiolist create LIST --capacity N --max-total BYTES --max-clip BYTES [--folder TEXT] "
        "[--force]\n"
        "  audiolist list LIST\n"
        "  audiolist file LIST AUDIO [--name NAME] [--user NAME] [--convert RATE CHANNELS] "
        "[--no-make-room]\n");
    return 1;
}

bool ParseNumber(const char* text, double& value, double min, double max) {
    // The comparisons are negated so that NaN fails both of them. Both bounds are inclusive.
    if (!pw::TryStrToFloat(text, value) || !(value >= min) || !(value <= max)) {
        std::fprintf(stderr, "audiolist: \"%s\" is not a number from %.0f to %.0f\n", text, min,
                     max);
        return false;
    }
    return true;
}

// Four hex digits come first, then the name of each known flag that is set; kFlagFree with
// kFlagHold appends " free hold".
std::string FlagsText(std::uint16_t flags) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", flags);
    std::string text = hex;
    if (flags & audiolist::kFlagFree) text += " free";
    if (flags & audiolist::kFlagHold) text += " hold";
    if (flags & audiolist::kFlagRecording) text += " recording";
    return text;
}

int Create(int argc, char** argv) {
    // argv[2] is the list path, and options start at argv[3].
    if (argc < 3) return Usage();
    audiolist::NewListOptions o;
    bool force = false, haveCapacity = false, haveTotal = false, haveClip = false;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        double v = 0;
        // --force takes no value. Every other option needs one, so any other option in last place
        // is a usage error.
        if (arg == "--force") {
            force = true;
        } else if (i + 1 >= argc) {
            return Usage();
        } else if (arg == "--capacity") {
            // The cast truncates, so a capacity of 2.9 becomes 2.
            if (!ParseNumber(argv[++i], v, 1, audiolist::kMaxCapacity)) return 1;
            o.capacity = static_cast<std::int32_t>(v);
            haveCapacity = true;
        } else if (arg == "--max-total") {
            if (!ParseNumber(argv[++i], v, 0, 9e15)) return 1;
            // Sizes are truncated to whole bytes but kept as doubles.
            o.maxTotalSize = std::trunc(v);
            haveTotal = true;
        } else if (arg == "--max-clip") {
            if (!ParseNumber(argv[++i], v, 0, 9e15)) return 1;
            o.maxClipSize = std::trunc(v);
            haveClip = true;
        } else if (arg == "--folder") {
            o.audioFolder = pw::Utf8ToAnsi(argv[++i]);
        } else {
            return Usage();
        }
    }
    // All three sizes are required; --folder and --force are optional.
    if (!haveCapacity || !haveTotal || !haveClip) return Usage();
    const std::string path = argv[2];
    // An existing list is only replaced with --force; without it the exit status is 2.
    if (pw::FileExists(path) && !force) {
        std::fprintf(stderr, "audiolist: \"%s\" exists; use --force to replace it\n", path.c_str());
        return 2;
    }
    audiolist::CreateEmptyAudioList(path, o);
    std::printf("Created \"%s\": %d slots.\n", path.c_str(), o.capacity);
    return 0;
}

int List(int argc, char** argv) {
    if (argc != 3) return Usage();
    const std::string path = argv[2];
    pw::FileStream file(path, pw::FileOpenMode::Read);
    TAudioListStreamReader reader;
    // On failure, the error text, the code and any reason the list gives for being invalid are
    // printed.
    const int rc = reader.Open(&file, 100);
    if (rc != 0) {
        std::fprintf(stderr, "audiolist: \"%s\": %s (%d%s%s)\n", path.c_str(),
                     MediaListErrorText(rc).c_str(), rc,
                     reader.List().InvalidReason().empty() ? "" : ": ",
                     reader.List().InvalidReason().c_str());
        return 2;
    }
    audiolist::TAudioListHeader& h = reader.List().Header();
    const std::string folderText = h.AudioFolder();
    std::printf("List: %s\n", path.c_str());
    std::printf("Capacity: %d\nEntries: %d\nChanges: %d\n", h.Capacity(), h.EntryCount(),
                h.ChangeCount());
    std::printf("Total size: %s of %s\nMax clip size: %s\n",
                pw::FloatToStrGeneral(h.TotalSize()).c_str(),
                pw::FloatToStrGeneral(h.MaxTotalSize()).c_str(),
                pw::FloatToStrGeneral(h.MaxClipSize()).c_str());
    // Shows the folder as stored next to the folder it resolves to relative to the list path.
    std::printf("Audio folder: \"%s\" -> %s\n", pw::AnsiToUtf8(folderText).c_str(),
                audiolist::ResolveAudioFolder(path, folderText).c_str());
    std::printf("Id\tName\tLengthMs\tRate\tChannels\tFlags\tSize\tFile\n");
    for (std::int32_t pos = 0; pos < reader.Count(); ++pos) {
        reader.Select(pos);
        TAudioClipTransferObject c;
        // Fetch returns false when some of an entry's records cannot be read; the row is still
        // printed, with a note at its end.
        const bool complete = reader.Fetch(c);
        std::printf("%d\t%s\t%d\t%d\t%u\t%s\t%s\t%s%s\n", c.Id, pw::AnsiToUtf8(c.Name).c_str(),
                    c.LengthMs, c.SampleRate, c.Channels, FlagsText(c.Flags).c_str(),
                    pw::FloatToStrGeneral(c.Size).c_str(),
                    pw::ExtractFileName(reader.FileName(path)).c_str(),
                    complete ? "" : "\t(records unreadable)");
    }
    return 0;
}

int File(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string list = argv[2];
    const std::string audio = argv[3];
    // The default name is the audio file's name without its extension, with any trailing dot left
    // behind removed.
    std::string name = pw::ChangeFileExt(pw::ExtractFileName(audio), "");
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::string user = "audiolist";
    bool convert = false, makeRoom = true;
    double rate = 22050, channels = 1;
    // Each option checks the remaining argument count, so an option with a missing value falls
    // through to the usage message.
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-make-room") {
            makeRoom = false;
        } else if (arg == "--name" && i + 1 < argc) {
            name = pw::Utf8ToAnsi(argv[++i]);
        } else if (arg == "--user" && i + 1 < argc) {
            user = pw::Utf8ToAnsi(argv[++i]);
        } else if (arg == "--convert" && i + 2 < argc) {
            // Rate must be 1000 to 384000 and channels 1 or 2; the casts below truncate both, so
            // 1.5 channels becomes 1.
            if (!ParseNumber(argv[++i], rate, 1000, 384000) ||
                !ParseNumber(argv[++i], channels, 1, 2))
                return 1;
            convert = true;
        } else {
            return Usage();
        }
    }
    TQfsDebugLogger logger;
    pw::FileStream source(audio, pw::FileOpenMode::Read);
    // The extension is compared lower-cased, so ".WAV" counts as wav. Any other extension passes
    // true to the saver.
    const std::string ext = pw::AnsiLowerCase(pw::ExtractFileExt(audio));
    TQrSaveToAudioList saver(list, ext != ".wav", source.Size(), &source, name, user);
    saver.MakeRoom = makeRoom;
    saver.ConvertFormat = convert;
    saver.SampleRate = static_cast<std::uint32_t>(rate);
    saver.Channels = static_cast<std::uint16_t>(channels);
    saver.Description = pw::ExtractFileName(audio);
    // Any std::exception thrown while filing reaches the handler in main.
    saver.Execute();
    std::printf("Filed \"%s\" as clip %d (%s).\n", audio.c_str(), saver.FiledId,
                audiolist::ClipBaseName(saver.FiledId).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    // Any std::exception from a command is printed and gives exit status 2. An unknown command
    // falls through to the usage message.
    try {
        if (command == "create") return Create(argc, argv);
        if (command == "list") return List(argc, argv);
        if (command == "file") return File(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "audiolist: %s\n", e.what());
        return 2;
    }
    return Usage();
}
