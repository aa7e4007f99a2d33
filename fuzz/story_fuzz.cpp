// Story preparation: the input's first byte chooses the kind of story, the
// rest is the story file as it came from the feed. "N": NewsML, loaded with
// the limits the program gives a story (no entities, the 8 MB cap) and turned
// by the project's own stylesheet (demo/plumwire.xsl) into header lines and
// body; anything else: agency plain text through the agency text parser.
// Either way the capture engine prepares the wire item, which must hold no
// body character that the wire store reads as markup and no control mark.
// Run it with a memory limit (-rss_limit_mb=2048): a story that expands must
// be refused, never grow the process.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/capture_engine.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/text_lines.h"
#include "platform/xml_document.h"

#ifndef PLUMWIRE_DEMO_DIR
#error "PLUMWIRE_DEMO_DIR names the demo folder with the project's stylesheet"
#endif

namespace {

TCaptureEngine& Engine() {
    static TCaptureEngine* engine = [] {
        auto* e = new TCaptureEngine(nullptr);
        e->DownloadAudio = false;  // no station audio list here
        e->StylesheetDocument.LoadFromText(pw::ReadFileBytes(PLUMWIRE_DEMO_DIR "/plumwire.xsl"));
        return e;
    }();
    return *engine;
}

void CheckBody(const std::string& text) {
    for (const char ch : std::string("&:<>{}"))
        pwfuzz::Check(text.find(ch) == std::string::npos, std::string("the body holds '") + ch + "'");
    pwfuzz::Check(text.find("[<mos>") == std::string::npos, "a control mark is left in the body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    TCaptureEngine& engine = Engine();
    const std::string story(reinterpret_cast<const char*>(data) + 1, size - 1);
    engine.WireItem = TWireItemObject();
    bool prepared = false;
    if (data[0] == 'N') {
        engine.StoryDocument.SetInputLimits({.RefuseEntities = true, .MaxBytes = engine.MaxStoryBytes});
        std::string output;
        try {
            engine.StoryDocument.LoadFromText(story);
            output = engine.StoryDocument.TransformNode(engine.StylesheetDocument);
        } catch (const pw::EXmlError&) {
            return 0;  // unreadable: the program logs it and never posts it
        }
        prepared = engine.PrepareXmlStory(pw::SplitTextLines(output), "/cache/story.xml");
    } else {
        prepared = engine.PrepareTextStory(story, "/cache/story.txt");
    }
    if (prepared) CheckBody(engine.WireItem.Text);
    return 0;
}
