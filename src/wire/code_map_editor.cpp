/*
 * Holds the category and priority code maps for the map dialog, together with the operations the
 * dialog calls on them. Load, LoadPatterns and Save move the two maps to and from their two
 * sections of one map file, and they turn each failure into an operator message instead of
 * stopping. Mode selects the map that ShownRows, Row, ApplyEdit and TestMapping work on.
 * StartRefresh runs a TWireInfoClient whose terminate callback, run through the dispatcher, clears
 * client_, saves the maps, rebuilds them from the server's lines on success, reloads their
 * patterns and then calls done; CancelRefresh removes that callback so nothing is reported.
 */
#include "wire/code_map_editor.h"

#include <utility>

#include "wire/info_client.h"

namespace {

// The word that Save's error texts use for each map.
const char* MapWord(CodeMapKind kind) { return kind == CodeMapKind::Categories ? "category" : "priority"; }

}  // namespace

// A running refresh's callback captures this object, so the callback is removed before the object
// goes away.
TCodeMapEditor::~TCodeMapEditor() { CancelRefresh(); }

void TCodeMapEditor::SetInputs(const TWireCaptureSettings& settings, std::string mapFileName) {
    settings_ = settings;
    mapFileName_ = std::move(mapFileName);
}

std::vector<TCodeMapEditor::TMessage> TCodeMapEditor::Load() {
    std::vector<TMessage> warnings;
    // Each map loads independently: a failure adds a warning with an empty Detail, and the other
    // map is still tried.
    if (!categories_.LoadFromIniFile(mapFileName_, kCategorySection)) {
        warnings.push_back({"Unable to load category mappings from file " + mapFileName_, {}});
    }
    if (!priorities_.LoadFromIniFile(mapFileName_, kPrioritySection)) {
        warnings.push_back({"Unable to load priority mappings from file " + mapFileName_, {}});
    }
    return warnings;
}

// Like Load, but it calls LoadPatternsFromIniFile for each section; FinishRefresh uses it after
// rebuilding the maps from the server.
std::vector<TCodeMapEditor::TMessage> TCodeMapEditor::LoadPatterns() {
    std::vector<TMessage> warnings;
    if (!categories_.LoadPatternsFromIniFile(mapFileName_, kCategorySection)) {
        warnings.push_back({"Unable to load category mappings from file " + mapFileName_, {}});
    }
    if (!priorities_.LoadPatternsFromIniFile(mapFileName_, kPrioritySection)) {
        warnings.push_back({"Unable to load priority mappings from file " + mapFileName_, {}});
    }
    return warnings;
}

std::vector<TCodeMapEditor::TMessage> TCodeMapEditor::Save() {
    std::vector<TMessage> errors;
    for (const CodeMapKind kind : {CodeMapKind::Categories, CodeMapKind::Priorities}) {
        std::string reason;
        const char* section = kind == CodeMapKind::Categories ? kCategorySection : kPrioritySection;
        // Both sections are attempted even when the first one fails, and the reason that
        // SaveToIniFile fills in becomes the message's Detail.
        if (!Map(kind).SaveToIniFile(mapFileName_, section, &reason)) {
            errors.push_back({std::string("Unable to save ") + MapWord(kind) + " mappings to file " + mapFileName_,
                              reason});
        }
    }
    return errors;
}

std::vector<TCodeMapEditor::TRow> TCodeMapEditor::ShownRows() {
    TCodedItemList& map = CurrentMap();
    // A category takes its code, the "?" priority "?"; another priority
    // without a name has nothing to take a default from and stays without.
    map.AddDefaultPatterns(Mode);

    std::vector<TRow> rows;
    rows.reserve(static_cast<std::size_t>(map.Count()));
    for (int i = 0; i < map.Count(); ++i) rows.push_back(Row(i));
    return rows;
}

TCodeMapEditor::TRow TCodeMapEditor::Row(int entry) {
    TRow row;
    const TCodedItemMap* map = CurrentMap().Items(entry);
    if (map == nullptr) return row;
    // The one-character code, " - ", then the name: code 'A' named "Alarm" gives "A - Alarm".
    row.Head = std::string(1, map->Code) + " - " + map->Name;
    for (int p = 0; p < map->PatternCount(); ++p) row.Patterns.push_back(map->Pattern(p));
    return row;
}

std::string TCodeMapEditor::Title(CodeMapKind kind, bool afterResize) {
    if (kind == CodeMapKind::Categories) return afterResize ? "Categories" : "CATEGORIES";
    return afterResize ? "Priorities" : "PRIORITIES";
}

std::string TCodeMapEditor::ColumnHeader(int column) { return "<<- " + std::to_string(column) + " ->>"; }

TCodeMapEditor::TEditResult TCodeMapEditor::ApplyEdit(int entry, int patternIndex, const std::string& text) {
    TCodedItemMap* map = CurrentMap().Items(entry);
    // A missing entry or a negative pattern index changes nothing.
    if (map == nullptr || patternIndex < 0) return TEditResult::Unchanged;
    // This check comes before any other, so a refused text never adds or deletes a pattern.
    if (text.find('|') != std::string::npos) return TEditResult::Refused;
    if (patternIndex >= map->PatternCount()) {
        if (text.empty()) return TEditResult::Unchanged;
        const int before = map->PatternCount();
        map->AddPattern(text);
        // Added is reported only when the count actually grew; otherwise the result is Unchanged.
        return map->PatternCount() > before ? TEditResult::Added : TEditResult::Unchanged;
    }
    if (text.empty()) {
        map->DeletePattern(patternIndex);
        return TEditResult::Deleted;
    }
    // The same text reports Unchanged so that the caller can tell no edit happened.
    if (map->Pattern(patternIndex) == text) return TEditResult::Unchanged;
    map->SetPattern(patternIndex, text);
    return TEditResult::Replaced;
}

std::string TCodeMapEditor::TestMapping(const std::string& text) const {
    if (text.empty()) return {};
    // The method is const and cannot use the non-const CurrentMap, so it picks the map by Mode
    // directly.
    const TCodedItemList& map = Mode == CodeMapKind::Categories ? categories_ : priorities_;
    return map.MapCode(text);
}

bool TCodeMapEditor::StartRefresh(TWireClientThread::TDispatcher dispatcher, TRefreshDone done) {
    // Only one refresh runs at a time: client_ stays non-null from here until the callback or
    // CancelRefresh clears it.
    if (client_ != nullptr) return false;
    auto* client = new TWireInfoClient(true, TWireInfoClient::kAskCategories | TWireInfoClient::kAskPriorities,
                                       settings_);
    client->SetDispatcher(std::move(dispatcher));
    client->SetOnTerminate([this, done = std::move(done)](TWireClientThread& sender) {
        auto& finished = static_cast<TWireInfoClient&>(sender);
        // client_ is cleared before done runs, so done may start another refresh.
        client_ = nullptr;
        const TRefreshOutcome outcome =
            FinishRefresh(finished.ResultCode(), finished.TakeCategories(), finished.TakePriorities());
        if (done) done(outcome);
    });
    // client_ is set before Start so that Refreshing is already true when the thread runs.
    client_ = client;
    client->Start();
    return true;
}

void TCodeMapEditor::CancelRefresh() {
    if (client_ == nullptr) return;
    // The client frees itself once its (now empty) completion has been
    // dispatched; it is never touched again from here.
    client_->SetOnTerminate(nullptr);
    client_->Terminate();
    client_ = nullptr;
}

TCodeMapEditor::TRefreshOutcome TCodeMapEditor::FinishRefresh(std::int32_t resultCode,
                                                              const std::vector<std::string>& categoryLines,
                                                              const std::vector<std::string>& priorityLines) {
    TRefreshOutcome outcome;
    outcome.ResultCode = resultCode;
    // Save runs before the result check, so the maps are written as they stand even when retrieval
    // fails; for example, result code 5 gives the status text ending in "5" and no rebuild.
    outcome.Errors = Save();
    if (resultCode != 0) {
        outcome.Status = kRetrieveFailed + std::to_string(resultCode);
        return outcome;
    }
    categories_.RebuildFromServerLines(categoryLines);
    priorities_.RebuildFromServerLines(priorityLines);
    outcome.Status = kRetrieveOk;
    // Patterns are read back from the file that was just saved, after both maps have been rebuilt
    // from the server's lines.
    outcome.Warnings = LoadPatterns();
    return outcome;
}
