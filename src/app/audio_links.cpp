// Linking stories to their audio clips: the clip search in the audio list, the
// player object and the HTML page the body becomes.
#include "app/audio_links.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/capture_engine.h"
#include "audio/audio_list_file.h"
#include "audio/audio_list_stream.h"
#include "audio/save_to_audio_list.h"
#include "platform/bytestream.h"
#include "platform/codepage.h"
#include "platform/formatsettings.h"
#include "platform/paths.h"

namespace {

// A text story's audio link is this mark, then kNumberMark, then the clip id.
constexpr const char* kTakeAudio = "[Take AUDIO";
constexpr const char* kNumberMark = "NUMBER; ";
// Byte 160, set on both sides of each audio object.
constexpr char kNoBreakSpace = static_cast<char>(160);

// With spaceAfter, one blank follows the closing bracket.
std::string Param(const char* name, const std::string& value, bool spaceAfter) {
    return std::string("<PARAM NAME=\"") + name + "\" VALUE=\"" + value + (spaceAfter ? "\"> " : "\">");
}

// Tests ASCII only, whatever the locale.
bool IsAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Case-insensitive prefix test. A text shorter than the prefix never matches, and an empty prefix
// always does.
bool StartsWithText(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && pw::AnsiSameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

std::string HtmlPage(const std::string& inner) {
    return "<html>\r\n<body>\r\n" + inner + "\r\n" + "</body>" + "\r\n" + "</html>" + "\r\n";
}

// A file name without folder (either separator) and without extension.
std::string BaseName(const std::string& path) { return pw::ChangeFileExt(pw::ExtractFileName(path), ""); }

// The slug of a title: from its first space up to, not including, the next
// space that lies at least two characters further on; empty when there is none.
std::string TitleSlug(const std::string& keyWords) {
    // For example, "Cycle 12 fire" has its first space at 5, and the next space from 7 on is at 8,
    // so the slug is " 12", leading space included.
    const size_t s = keyWords.find(' ');
    if (s == std::string::npos) return "";
    const size_t t = keyWords.find(' ', s + 2);
    if (t == std::string::npos) return "";
    return keyWords.substr(s, t - s);
}

void Report(const TAudioLinkSettings& settings, const std::string& line) {
    if (settings.Log) settings.Log(line);
}

// Works only when the mark, the number mark after it and at least one ASCII letter or digit are
// all present; otherwise the body is left untouched.
void LinkTextStory(TWireItemObject& item, const TAudioLinkSettings& settings) {
    std::string& body = item.Text;
    const size_t split = body.find(kTakeAudio);
    if (split == std::string::npos) return;
    const size_t number = body.find(kNumberMark, split + std::char_traits<char>::length(kTakeAudio));
    if (number == std::string::npos) return;
    size_t end = number + std::char_traits<char>::length(kNumberMark);
    const size_t idStart = end;
    while (end < body.size() && IsAsciiLetterOrDigit(body[end])) ++end;
    if (end == idStart) return;
    // The appended space makes the id a whole-word prefix: "A12 " does not match a clip named
    // "A123 news".
    const std::string id = body.substr(idStart, end - idStart) + " ";

    const std::string slug = TitleSlug(item.KeyWords);
    std::int32_t length = 0;
    std::string name, clipPath;
    // An empty slug is in every name: it resolves nothing, the best guess decides.
    std::int32_t clip = slug.empty() ? 0 : FindClip(settings.AudioListName, id, slug, length, name, clipPath);
    if (clip != 0) {
        Report(settings, "Found Audio Link \"" + id + "\" with slug \"" + slug + "\", resolved to audio clip id \"" +
                             Hex8(clip) + "\".");
    } else {
        // A part of one space matches any clip name that starts with the id and holds a space.
        clip = FindClip(settings.AudioListName, id, " ", length, name, clipPath);
        if (clip != 0)
            Report(settings, "Found Audio Link \"" + id + "\" with slug \"" + slug +
                                 "\", slug did not match, best guess is audio clip id \"" + Hex8(clip) + "\".");
    }
    if (clip == 0) {
        Report(settings, "Audio Link \"" + id + "\" could not be resolved to slug \"" + slug + "\"!");
        return;
    }
    const std::string object =
        BuildAudioObject(settings.AudioListName, settings.AudioDownloadUrl, kAudioPlayerClassId,
                         settings.Generate45Links, length, clip, name, clipPath, settings.AudioSiteName);
    // The text before the mark and the text from the mark on are escaped separately. The object
    // sits unescaped between them, and the mark stays in the body after it.
    body = HtmlPage(HtmlEscape(body.substr(0, split)) + "<p> " + object + " <br>" + HtmlEscape(body.substr(split)));
}

void LinkXmlStory(TWireItemObject& item, const std::string& path, const std::string& audioRef,
                  const TAudioLinkSettings& settings) {
    std::string& body = item.Text;
    const size_t split = body.find(kTakeAudio);
    std::string reference = audioRef;
    std::replace(reference.begin(), reference.end(), '/', '\\');
    const std::string audio = BaseName(reference);
    // Without an audio reference, the body still becomes an escaped HTML page, just with no
    // object.
    if (audio.empty()) {
        body = HtmlPage(HtmlEscape(body));
        return;
    }
    const std::string doc = BaseName(path);
    std::int32_t length = 0;
    std::string name, clipPath;
    const std::int32_t clip =
        FindClip(settings.AudioListName, audio, audio, length, name, clipPath, TClipMatch::WholeNameFirst);
    // An unresolved reference leaves the body as plain, unescaped text.
    if (clip == 0) {
        Report(settings, "XML Audio Link \"" + audio + "\" could not be resolved to document \"" + doc + "\"!");
        return;
    }
    if (name == audio && settings.FiledClip && settings.FiledClip(clip)) {
        // Still named after its file: the clip takes the story's title. The
        // object names it as the list will hold it (names are cut to the
        // list's capacity). Only a clip this program filed: a story never
        // renames the station's other clips.
        name = SanitiseFileName(name + " - " + SanitiseFileName(item.KeyWords)).substr(0, audiolist::kNameCapacity);
        if (settings.RetitleClip) settings.RetitleClip(clip, name);
    }
    const std::string object =
        BuildAudioObject(settings.AudioListName, settings.AudioDownloadUrl, kAudioPlayerClassId,
                         settings.Generate45Links, length, clip, name, clipPath, settings.AudioSiteName);
    std::string inner;
    // With no mark, the object follows the whole body in its own paragraph.
    if (split == std::string::npos)
        inner = HtmlEscape(body) + "<p> " + object + " </p>";
    else
        inner = HtmlEscape(body.substr(0, split)) + "<p> " + object + " </p>" + HtmlEscape(body.substr(split));
    body = HtmlPage(inner);
    Report(settings, "XML Audio Link \"" + audio + "\" resolved to document \"" + doc + "\" with slug \"" +
                         item.KeyWords + "\".");
}

}  // namespace

// IncludeScriptTime goes back to the text "False", not to empty.
void THTMLAudioInfo::Reset() {
    ClassId.clear();
    CodeBase.clear();
    Height = 0;
    Width = 0;
    MainIndexPath.clear();
    MainIndexName.clear();
    ClipId = 0;
    AudioSiteName.clear();
    ClipName.clear();
    ClipLength = 0;
    ClipUrlPath.clear();
    ClipDownLoadUrl.clear();
    QfsUri.clear();
    LocalOnly = false;
    IncludeScriptTime = "False";
}

// The parameters come in a fixed order, and only the first five are followed by a blank. LocalOnly
// is written as -1 or 0.
std::string THTMLAudioInfo::ParamsText() const {
    std::string text;
    text += Param("MainIndexPath", MainIndexPath, true);
    text += Param("MainIndexName", MainIndexName, true);
    text += Param("ClipId", std::to_string(ClipId), true);
    text += Param("ClipName", ClipName, true);
    text += Param("AudioSiteName", AudioSiteName, true);
    text += Param("ClipLength", std::to_string(ClipLength), false);
    text += Param("ClipUrlPath", ClipUrlPath, false);
    text += Param("ClipDownLoadUrl", ClipDownLoadUrl, false);
    text += Param("QfsUri", QfsUri, false);
    text += Param("IncludeScriptTime", IncludeScriptTime, false);
    text += LocalOnly ? "<PARAM NAME=\"LocalOnly\" VALUE=\"-1\">" : "<PARAM NAME=\"LocalOnly\" VALUE=\"0\">";
    return text;
}

std::string THTMLAudioInfo::ObjectText() const {
    std::string text = "<OBJECT\r\n";
    // classid and codebase lines appear only when set.
    if (!ClassId.empty()) text += "classid=\"" + ClassId + "\"" + "\r\n";
    if (!CodeBase.empty()) text += "codebase=\"" + CodeBase + "\"" + "\r\n";
    text += "width=" + std::to_string(Width) + "\r\n" + "height=" + std::to_string(Height) + "\r\n" +
            "hspace=0" + "\r\n" + "vspace=0>" + "\r\n";
    text += ParamsText() + "\r\n";
    text += "</OBJECT>\r\n";
    return text;
}

// CR becomes <br>, while LF and every other byte below 32 is dropped. Bytes from 128 on are kept,
// since the test is unsigned. For example, "a\r\nb<c" gives "a<br>b&lt;c".
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char ch : text) {
        switch (ch) {
            case '\r': out += "<br>"; break;
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                if (static_cast<unsigned char>(ch) >= 32) out += ch;
                break;
        }
    }
    return out;
}

// Swaps each character that Windows forbids in file names for a look-alike, then trims. For
// example, "A/B: c?" gives "A B; c!".
std::string SanitiseFileName(const std::string& text) {
    std::string out = text;
    for (char& ch : out) {
        switch (ch) {
            case '"': ch = '\''; break;
            case '*': ch = '#'; break;
            case '/':
            case '\\':
            case '|': ch = ' '; break;
            case ':': ch = ';'; break;
            case '<': ch = '{'; break;
            case '>': ch = '}'; break;
            case '?': ch = '!'; break;
            default: break;
        }
    }
    return pw::Trim(out);
}

std::string Hex8(std::int32_t id) {
    char buffer[16];
    // The unsigned cast prints negative ids in two's complement: -1 gives "FFFFFFFF".
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(id));
    return buffer;
}

// Walks the list from its last position down to 0, skipping positions that cannot be selected.
// WholeNameFirst stops at a name equal to the prefix or starting with "prefix - ". Until then it
// remembers the first prefix-and-part match and uses that match if no whole name turns up.
// PrefixAndPart stops at the first prefix-and-part match. Any failure, including an exception or
// an id of 0, returns 0, so 0 means no clip.
std::int32_t FindClip(const std::string& listPath, const std::string& prefix, const std::string& part,
                      std::int32_t& length, std::string& name, std::string& clipPath, TClipMatch match) {
    try {
        pw::FileStream file(listPath, pw::FileOpenMode::Read);
        TAudioListStreamReader reader;
        if (reader.Open(&file, 100) != 0) return 0;
        std::int32_t found = -1;  // position of the newest prefix-and-part match
        for (std::int32_t position = reader.Count() - 1; position >= 0; --position) {
            if (reader.Select(position) != 0) continue;
            const std::string clipName = reader.Name();
            if (match == TClipMatch::WholeNameFirst &&
                (pw::AnsiSameText(clipName, prefix) || StartsWithText(clipName, prefix + " - "))) {
                found = position;
                break;
            }
            if (found < 0 && StartsWithText(clipName, prefix) && pw::AnsiFindText(clipName, part) != std::string::npos) {
                found = position;
                if (match == TClipMatch::PrefixAndPart) break;
            }
        }
        // Selects again because the loop has moved past the found position.
        if (found < 0 || reader.Select(found) != 0) return 0;
        const std::int32_t id = reader.Id();
        if (id == 0) return 0;
        length = reader.LengthMs();
        name = reader.Name();
        clipPath = audiolist::StationPath(reader.FileName(listPath));
        reader.Close();
        return id;
    } catch (const std::exception&) {
        return 0;
    }
}

std::string BuildAudioObject(const std::string& listPath, const std::string& downloadUrl,
                             const std::string& classId, bool byIdLinks, std::int32_t length,
                             std::int32_t clipId, const std::string& name, const std::string& clipPath,
                             const std::string& siteName) {
    const std::string indexName = BaseName(listPath);
    THTMLAudioInfo info;
    // Every value is escaped on its way into an attribute.
    info.ClassId = HtmlEscape(classId);
    info.Height = 47;
    // For example, index "List", site "Radio" and name "Fire" give w = max(4+5+12, 4) = 21 and a
    // width of 9*21+70 = 259. The width is capped at the int32 maximum.
    const size_t w = std::max(indexName.size() + siteName.size() + 12, name.size());
    info.Width = static_cast<std::int32_t>(std::min<size_t>(9 * w + 70, 0x7FFFFFFF));
    info.MainIndexPath = HtmlEscape(audiolist::StationPath(listPath));
    info.MainIndexName = HtmlEscape(indexName);
    info.ClipId = clipId;
    info.AudioSiteName = HtmlEscape(siteName);
    info.ClipName = HtmlEscape(name);
    info.ClipLength = length;
    info.IncludeScriptTime = "True";
    info.ClipDownLoadUrl = HtmlEscape(clipPath);
    info.QfsUri.clear();
    info.LocalOnly = false;
    // ClipUrlPath is set only when there is a download URL. A slash is added when missing. For
    // example, "media" with by-id links and clip 0x1A gives "media/0000001A".
    if (!downloadUrl.empty()) {
        std::string url = downloadUrl;
        if (url.back() != '/') url += '/';
        url += byIdLinks ? Hex8(clipId) : pw::ExtractFileName(clipPath);
        info.ClipUrlPath = HtmlEscape(url);
    }
    return kNoBreakSpace + info.ObjectText() + kNoBreakSpace;
}

void LinkAudioClip(TWireItemObject& item, const std::string& path, const std::string& audioRef,
                   const TAudioLinkSettings& settings) {
    // UseXmlFiles alone chooses between the two link styles.
    if (settings.UseXmlFiles)
        LinkXmlStory(item, path, audioRef, settings);
    else
        LinkTextStory(item, settings);
}

void TCaptureEngine::RetitleClip(const std::string& listPath, std::int32_t clipId, const std::string& title) {
    // A failed rename is only logged, so linking the story goes on.
    try {
        TQrDeleteFromAudioList().RenameClip(listPath, clipId, SanitiseFileName(title));
    } catch (const std::exception& e) {
        Log(std::string("Failed to rename audio file! ") + e.what());
    }
}

bool TCaptureEngine::FiledClip(std::int32_t clipId) {
    // The audio cache list records the id of every clip this program filed.
    TCsvDataSet& list = audioCacheDataList_;
    // An id of 0 and an inactive list both answer false without a scan.
    if (clipId == 0 || !list.Active()) return false;
    const pw::TField& id = list.FieldByName("PostedId");
    bool found = false;
    list.DisableControls();
    // Moves the list's cursor; the scan stops once a record matches.
    for (list.First(); !list.Eof() && !found; list.Next()) found = id.AsInteger() == clipId;
    list.EnableControls();
    return found;
}
