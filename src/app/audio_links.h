#pragma once
// Linking a prepared story to its audio clip in the station's audio list: the
// clip is looked up by the story's audio reference and, when found, the body
// becomes an HTML page that embeds the station's audio player object pointing
// at the clip. Free functions, so the step runs and is tested without the engine.

#include <cstdint>
#include <functional>
#include <string>

#include "wire/wire_item.h"

// The class id of the station's audio player object.
inline constexpr const char* kAudioPlayerClassId = "clsid:4C1D2E90-7B3A-4F61-9E25-A0B3C4D5E6F7";

// One embedded audio player object.
class THTMLAudioInfo {
public:
    THTMLAudioInfo() { Reset(); }
    void Reset();

    // The PARAM elements on one line, in the player's order.
    std::string ParamsText() const;
    // The whole OBJECT element, each line ended by CR LF.
    std::string ObjectText() const;

    // Values are written as they stand: whoever fills them escapes them.
    std::string ClassId;
    std::string CodeBase;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
    std::string MainIndexPath;
    std::string MainIndexName;
    std::int32_t ClipId = 0;
    std::string AudioSiteName;
    std::string ClipName;
    std::int32_t ClipLength = 0;
    std::string ClipUrlPath;
    std::string ClipDownLoadUrl;
    std::string QfsUri;
    bool LocalOnly = false;
    std::string IncludeScriptTime;
};

// Text for an HTML page: CR becomes "<br>", a double quote "&quot;", "&"
// "&amp;", "<" "&lt;", ">" "&gt;"; other bytes below 32 are dropped, every
// byte from 32 up is kept.
std::string HtmlEscape(const std::string& text);

// A title made fit for a clip name: '"' -> "'", '*' -> '#', '/', '\' and '|'
// -> ' ', ':' -> ';', '<' -> '{', '>' -> '}', '?' -> '!'; then characters up
// to 32 are trimmed from both ends.
std::string SanitiseFileName(const std::string& text);

// The clip id as 8 upper-case hexadecimal digits.
std::string Hex8(std::int32_t id);

// How FindClip picks a clip.
enum class TClipMatch {
    // The newest clip whose name starts with prefix and contains part.
    PrefixAndPart,
    // The newest clip named exactly prefix, or prefix + " - " (a clip titled
    // already); only when there is none, the PrefixAndPart rule.
    WholeNameFirst,
};

// Searches the audio list at listPath, newest clip first, comparing names
// without regard to letter case. Returns the clip's id with its length in
// milliseconds, its name and its audio file's path as the station sees it; 0
// when nothing matches or the list cannot be read.
std::int32_t FindClip(const std::string& listPath, const std::string& prefix, const std::string& part,
                      std::int32_t& length, std::string& name, std::string& clipPath,
                      TClipMatch match = TClipMatch::PrefixAndPart);

// The player object for a clip, between two non-breaking spaces (byte 160).
std::string BuildAudioObject(const std::string& listPath, const std::string& downloadUrl,
                             const std::string& classId, bool byIdLinks, std::int32_t length,
                             std::int32_t clipId, const std::string& name, const std::string& clipPath,
                             const std::string& siteName);

// What the audio link step reads besides the story, and where it reports.
struct TAudioLinkSettings {
    bool UseXmlFiles = false;
    std::string AudioListName;
    std::string AudioDownloadUrl;
    std::string AudioSiteName;
    bool Generate45Links = false;
    std::function<void(const std::string& line)> Log;
    // Renames a clip in the audio list (reporting its own failures).
    std::function<void(std::int32_t clipId, const std::string& title)> RetitleClip;
    // Whether this program filed the clip; only such a clip is retitled (none without it).
    std::function<bool(std::int32_t clipId)> FiledClip;
};

// The audio link step on item's body (the story at path; audioRef is the
// NewsML story's audio file, empty for plain text).
void LinkAudioClip(TWireItemObject& item, const std::string& path, const std::string& audioRef,
                   const TAudioLinkSettings& settings);
