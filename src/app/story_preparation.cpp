// Turning a cached story into the wire item: agency plain text through the
// agency text parser, NewsML through the XSL document; the codes mapped, the
// body cleaned and, with audio on, linked to its clip.
#include <string_view>

#include "app/audio_links.h"
#include "app/capture_engine.h"
#include "parsers/agency_text_parser.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/paths.h"
#include "platform/text_lines.h"

namespace {

// The value of a header line "Name=Value": the first line anywhere whose text
// before its first "=" is name, ignoring case; empty when there is none.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && pw::AnsiSameText(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return "";
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The file of that name in folder, its letter case ignored (an exact match
// first); empty when there is none.
std::string FindFileIgnoringCase(const std::string& folder, const std::string& name) {
    if (pw::FileExists(folder + name)) return folder + name;
    const pw::FolderScan scan = pw::ScanFolder(folder, "*");
    if (!scan.ok) return "";
    for (const pw::FileInfo& file : scan.files)
        if (pw::AnsiSameText(file.name, name)) return folder + file.name;
    return "";
}

void RemoveControlMarks(std::string& body) {
    static constexpr std::string_view kMark = "[<mos>";
    size_t position = 0;
    while (position < body.size()) {
        const size_t start = body.find(kMark, position);
        if (start == std::string::npos) break;
        const size_t end = body.find(']', start + kMark.size());
        if (end == std::string::npos) break;
        body.erase(start, end - start + 1);
        position = start;
    }
}

void ReplaceBodyCharacters(std::string& body) {
    for (char& ch : body) {
        switch (ch) {
            case '&': ch = '*'; break;
            case ':': ch = ';'; break;
            case '<':
            case '{': ch = '('; break;
            case '>':
            case '}': ch = ')'; break;
            default: break;
        }
    }
}

}  // namespace

void TCaptureEngine::TransformXmlStory(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    StoryDocument.LoadFromFile(path);
    try {
        lines = pw::SplitTextLines(StoryDocument.TransformNode(StylesheetDocument));
    } catch (const pw::EXmlError& e) {
        // The story loaded: the stylesheet failed on it.
        throw EStylesheetError(e.what());
    }
}

bool TCaptureEngine::PrepareXmlStory(const std::vector<std::string>& lines, const std::string& path) {
    // Without the empty line after the header there is no story to read.
    size_t blank = 0;
    while (blank < lines.size() && !lines[blank].empty()) ++blank;
    if (blank == lines.size()) return false;

    const std::string fileName = pw::ExtractFileName(path);
    WireItem.KeyWords = pw::Trim(HeaderValue(lines, "Title"));
    if (WireItem.KeyWords.empty()) WireItem.KeyWords = "Untitled";

    // Cut first, then trimmed: "AB CD" gives "AB", " 2" nothing (the default).
    std::string category = pw::Trim(HeaderValue(lines, "Category").substr(0, 3));
    if (category.empty()) {
        if (AudioFileXmlFileName && !fileName.empty() && IsAsciiLetter(fileName[0]))
            category = fileName.substr(0, 1);
        else
            category = std::string(1, DefaultCategory);
    }
    std::string priority = pw::Trim(HeaderValue(lines, "Priority").substr(0, 1));
    if (priority.empty()) priority = std::string(1, DefaultPriority);
    WireItem.Category = CategoryMap.MapCode(category);
    WireItem.Priority = PriorityMap.MapCode(priority);
    WireItem.Version = pw::Trim(HeaderValue(lines, "Version"));

    std::string audioRef;
    if (AudioFileXmlFileName)
        audioRef = FindFileIgnoringCase(pw::ExtractFilePath(path) + "Audio/", pw::ChangeFileExt(fileName, ".mp3"));
    else
        audioRef = pw::Trim(HeaderValue(lines, "MPEGFILE"));

    WireItem.Service = ForceService ? ServiceName : pw::Trim(HeaderValue(lines, "Source"));
    WireItem.ItemDate = pw::Now();
    std::string body;
    for (size_t i = blank + 1; i < lines.size(); ++i) {
        body += lines[i];
        body += "\r\n";
    }
    WireItem.Text = std::move(body);

    LinkAudio(path, audioRef);
    WireItem.StoryNumber = 0;
    return true;
}

bool TCaptureEngine::PrepareTextStory(const std::string& text, const std::string& path) {
    // The parser leaves the item untouched for so short a text: nothing to post.
    if (text.size() <= 20) return false;
    WireItem.Text.clear();
    ParseAgencyText(text, kAgencyFormatVad, WireItem, ForceService, 1, 0, false, ServiceName, CharTable);
    WireItem.Category = CategoryMap.MapCode(WireItem.Category);
    WireItem.Priority = PriorityMap.MapCode(WireItem.Priority);
    if (ForceService || WireItem.Service.empty()) WireItem.Service = ServiceName;
    LinkAudio(path, "");
    return true;
}

void TCaptureEngine::LinkAudio(const std::string& path, const std::string& audioRef) {
    RemoveControlMarks(WireItem.Text);
    ReplaceBodyCharacters(WireItem.Text);
    if (!DownloadAudio) return;

    TAudioLinkSettings settings;
    settings.UseXmlFiles = UseXmlFiles;
    settings.AudioListName = AudioListName;
    settings.AudioDownloadUrl = AudioDownloadUrl;
    settings.AudioSiteName = AudioSiteName;
    settings.Generate45Links = Generate45Links;
    settings.Log = [this](const std::string& line) { Log(line); };
    settings.RetitleClip = [this](std::int32_t clipId, const std::string& title) {
        RetitleClip(AudioListName, clipId, title);
    };
    settings.FiledClip = [this](std::int32_t clipId) { return FiledClip(clipId); };
    LinkAudioClip(WireItem, path, audioRef, settings);
}
