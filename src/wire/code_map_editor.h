#pragma once
// TCodeMapEditor: the category map dialog without its widgets. It holds the
// two maps the dialog edits, gives the grid's rows, applies the operator's
// edits to the patterns, tests a text ("Maps To"), saves the map file, and
// refreshes the code lists from the wire store through an info client that
// runs on its own thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wire/coded_item_map.h"
#include "wire/wire_capture_settings.h"
#include "wire/wire_client_thread.h"

class TWireInfoClient;

class TCodeMapEditor {
public:
    // The map file's two sections.
    static constexpr const char* kCategorySection = "CATMAP";
    static constexpr const char* kPrioritySection = "PRIMAP";

    static constexpr const char* kRetrieving = "Retrieving settings from server....";
    static constexpr const char* kRetrieveFailed = "Unable to retrieve settings from server, error code: ";
    static constexpr const char* kRetrieveOk = "Retrieve settings from server, Ok.";
    static constexpr const char* kBarRefused =
        "A pattern cannot hold the character \"|\": the map file separates patterns with it.";

    TCodeMapEditor() = default;
    // A refresh still running is stopped and never reports.
    ~TCodeMapEditor();
    TCodeMapEditor(const TCodeMapEditor&) = delete;
    TCodeMapEditor& operator=(const TCodeMapEditor&) = delete;

    // The wire store to ask and the map file to edit.
    void SetInputs(const TWireCaptureSettings& settings, std::string mapFileName);
    const TWireCaptureSettings& Settings() const { return settings_; }
    const std::string& MapFileName() const { return mapFileName_; }

    CodeMapKind Mode = CodeMapKind::Categories;
    TCodedItemList& Map(CodeMapKind kind) { return kind == CodeMapKind::Categories ? categories_ : priorities_; }
    TCodedItemList& CurrentMap() { return Map(Mode); }

    // A message for the operator: the text, and the reason when one is known.
    struct TMessage {
        std::string Text;
        std::string Detail;
    };
    // Loads both maps from the map file; the warnings for the maps that could
    // not be loaded (those maps stay as they were).
    std::vector<TMessage> Load();
    // Saves both maps; the errors for the maps that could not be saved (the
    // file keeps what it held).
    std::vector<TMessage> Save();

    // One grid row: "<code> - <name>", then one pattern per column.
    struct TRow {
        std::string Head;
        std::vector<std::string> Patterns;
    };
    // The rows of the current map. Entries without a pattern get their
    // default first (none for a priority other than "?" without a name);
    // the defaults stay in the map and are saved with it.
    std::vector<TRow> ShownRows();
    // One entry's row of the current map as it stands (no defaults added);
    // an empty row when there is no such entry.
    TRow Row(int entry);
    // The grid's top-left text: "CATEGORIES"/"PRIORITIES", after a resize "Categories"/"Priorities".
    static std::string Title(CodeMapKind kind, bool afterResize);
    // The header of pattern column n (from 1): "<<- n ->>".
    static std::string ColumnHeader(int column);

    enum class TEditResult { Unchanged, Added, Replaced, Deleted, Refused };
    // Applies the text left in a pattern cell to entry's pattern patternIndex
    // (PatternCount or beyond: a new pattern). A non-empty text is added or
    // replaces; an empty one deletes. A text holding "|" is refused (the map
    // file could not keep it): nothing changes.
    TEditResult ApplyEdit(int entry, int patternIndex, const std::string& text);

    // The code the current map gives text; "" for an empty text.
    std::string TestMapping(const std::string& text) const;

    // What a finished refresh did, for the dialog to show.
    struct TRefreshOutcome {
        std::int32_t ResultCode = -1;
        std::string Status;                 // the status panel's text
        std::vector<TMessage> Errors;    // maps that could not be saved
        std::vector<TMessage> Warnings;  // maps whose patterns could not be reloaded
    };
    using TRefreshDone = std::function<void(const TRefreshOutcome&)>;
    // Asks the wire store for its category and priority lists on a thread of
    // its own. When the answer is in, on the thread the dispatcher runs calls
    // on (it must queue them there, never run them at once): both maps are
    // saved; with result 0 they are rebuilt from the server's lines and their
    // patterns reloaded from the map file; then done runs. False, with
    // nothing started, while a refresh is running.
    bool StartRefresh(TWireClientThread::TDispatcher dispatcher, TRefreshDone done);
    bool Refreshing() const { return client_ != nullptr; }
    // Stops a running refresh; its answer is dropped and done never runs.
    void CancelRefresh();

private:
    TRefreshOutcome FinishRefresh(std::int32_t resultCode, const std::vector<std::string>& categoryLines,
                                  const std::vector<std::string>& priorityLines);
    std::vector<TMessage> LoadPatterns();

    TWireCaptureSettings settings_;
    std::string mapFileName_;
    TCodedItemList categories_{"?"};
    TCodedItemList priorities_{"?"};
    TWireInfoClient* client_ = nullptr;  // the refresh in flight; frees itself
};
