#pragma once
// The main window's two look-back pages, without widgets: "Cached Entries"
// (a read-only snapshot of the text file list, newest first, and the selected
// story with its runs of empty lines squeezed) and "Cycle Log" (the log queue
// file, newest entry first, reopened on every switch to the page). The widgets
// show ViewList and WireDataSet1 in grids and the texts handed to the two
// callbacks in memos.

#include <functional>
#include <string>
#include <vector>

#include "csv/csv_dataset.h"
#include "platform/datetime.h"
#include "wirequeue/wire_dataset.h"

class TCaptureEngine;

enum class TMonitorPage { Activity, CachedEntries, CycleLog };

// Every run of empty lines (empty after trimming spaces and control
// characters) shrinks to one empty line, the lowest of the run.
void SqueezeEmptyLines(std::vector<std::string>& lines);

// The display text of File Date and Posted Date: the short date and the long
// time, the time left out when it is exactly midnight.
std::string ViewListFileDateGetText(pw::TDateTime value);
// The display text of Post Attempts: the count, or what the values that end
// an entry's attempts mean ("unconfirmed", "unreadable").
std::string ViewListAttemptsGetText(std::int32_t attempts);

// The story file's lines, squeezed, for Memo2. False (lines untouched) when
// the name is not a plain file name or the file cannot be read.
bool LoadCachedStory(const std::string& folder, const std::string& fileName, std::vector<std::string>& lines);

class TMonitorPages : private pw::TDataSetObserver {
public:
    explicit TMonitorPages(TCaptureEngine& engine);
    ~TMonitorPages() override;
    TMonitorPages(const TMonitorPages&) = delete;
    TMonitorPages& operator=(const TMonitorPages&) = delete;

    // The snapshot of the text file list (read-only, sorted by File Date, newest first).
    TCsvDataSet& ViewList() { return viewList_; }
    // The log queue file, newest entry first, not filtered.
    TWireDataSet& WireDataSet1() { return wireDataSet_; }

    // The active page changed. Opening the log can fail (a missing or damaged
    // log file): the error propagates and the page stays empty.
    void PageControl1Change(TMonitorPage page);
    // ViewList's current record changed (field absent) or one field changed.
    void DataSource1DataChange(const pw::TField* field);

    // Memo2: the selected story's lines; an empty list clears it.
    std::function<void(const std::vector<std::string>& lines)> OnShowStory;
    // DBMemo1: the Body of the cycle-log entry under the cursor (empty when none).
    std::function<void(const std::string& body)> OnShowLogBody;

private:
    void DataEvent(pw::TDataSet& dataSet, pw::TDataEvent event) override;
    void DataSetDestroyed(pw::TDataSet& dataSet) override;
    void ShowLogBody();

    TCaptureEngine& engine_;
    TCsvDataSet viewList_;
    TWireDataSet wireDataSet_;
};
