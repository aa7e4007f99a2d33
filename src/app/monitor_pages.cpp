#include "app/monitor_pages.h"

#include "app/capture_engine.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/text_lines.h"

namespace {

// Empty after trimming spaces and control characters.
bool IsBlankLine(const std::string& line) {
    for (char c : line) {
        if (static_cast<unsigned char>(c) > ' ') return false;
    }
    return true;
}

}  // namespace

void SqueezeEmptyLines(std::vector<std::string>& lines) {
    // From the last line up: the first empty line met in a run (its lowest)
    // stays, the ones above it go.
    int emptySeen = 0;
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (!IsBlankLine(lines[i])) {
            emptySeen = 0;
        } else if (emptySeen < 1) {
            emptySeen = 1;
        } else {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

std::string ViewListFileDateGetText(pw::TDateTime value) { return pw::DateTimeToStr(value); }

std::string ViewListAttemptsGetText(std::int32_t attempts) {
    if (attempts == TCaptureEngine::kUnconfirmedAttempts) return "unconfirmed";
    if (attempts == TCaptureEngine::kUnreadableAttempts) return "unreadable";
    return std::to_string(attempts);
}

bool LoadCachedStory(const std::string& folder, const std::string& fileName, std::vector<std::string>& lines) {
    // The name comes from a list file: it never reaches outside the cache folder.
    if (!pw::IsSafeFileName(fileName)) return false;
    try {
        std::vector<std::string> loaded = pw::SplitTextLines(pw::ReadFileBytes(folder + fileName));
        SqueezeEmptyLines(loaded);
        lines = std::move(loaded);
        return true;
    } catch (const std::exception&) {
        return false;  // a file that left the cache or cannot be read
    }
}

TMonitorPages::TMonitorPages(TCaptureEngine& engine) : engine_(engine) {
    viewList_.SetReadOnly(true);
    viewList_.SetDecending(true);
    viewList_.AddObserver(this);
    wireDataSet_.SetOldestFirst(false);
    wireDataSet_.Filter().MaxReturned = 100;
    wireDataSet_.Filter().RelativeDaysBack = 0;
    wireDataSet_.Filter().RelativeHoursBack = 0;
    wireDataSet_.Filter().StopWhenFull = true;
    wireDataSet_.Filter().TimeMode = wsm_NONE;
    wireDataSet_.AddObserver(this);
}

TMonitorPages::~TMonitorPages() {
    viewList_.RemoveObserver(this);
    wireDataSet_.RemoveObserver(this);
}

void TMonitorPages::PageControl1Change(TMonitorPage page) {
    if (page == TMonitorPage::CycleLog) {
        wireDataSet_.Close();
        wireDataSet_.SetQueueFileName(engine_.LogFileName);
        wireDataSet_.Open();
        return;
    }
    wireDataSet_.Close();
    if (page == TMonitorPage::CachedEntries) {
        viewList_.SetSortField(-1);
        viewList_.OpenFromDataSet(engine_.TextCacheDataList());
        viewList_.SetSortField(1);
        // The re-sort keeps the cursor on its record; the page starts at the newest story.
        viewList_.First();
    }
}

void TMonitorPages::DataSource1DataChange(const pw::TField* field) {
    if (!viewList_.Active() || field != nullptr) {
        // Nothing to show: the story memo is emptied (the activity terminal keeps its lines).
        if (OnShowStory) OnShowStory({});
        return;
    }
    if (viewList_.State() != pw::TDataSetState::dsBrowse || viewList_.IsEmpty()) return;
    const std::string name = viewList_.FieldByName("File Name").AsString();
    if (name.empty()) return;
    std::vector<std::string> lines;
    // A story that cannot be read leaves the memo as it was.
    if (LoadCachedStory(engine_.TextCacheFolder, name, lines) && OnShowStory) OnShowStory(lines);
}

void TMonitorPages::ShowLogBody() {
    if (!OnShowLogBody) return;
    if (!wireDataSet_.Active() || wireDataSet_.IsEmpty()) {
        OnShowLogBody(std::string());
        return;
    }
    OnShowLogBody(wireDataSet_.FieldByName("Body").AsString());
}

void TMonitorPages::DataEvent(pw::TDataSet& dataSet, pw::TDataEvent event) {
    if (&dataSet == &wireDataSet_) {
        ShowLogBody();
        return;
    }
    // The record changed or moved, or the dataset opened or closed: no single field is named.
    if (event != pw::TDataEvent::deUpdateState) DataSource1DataChange(nullptr);
}

void TMonitorPages::DataSetDestroyed(pw::TDataSet&) {}
