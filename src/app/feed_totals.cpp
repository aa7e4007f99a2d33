/*
 * Adds each cycle's outcome to a since-start set of counters and to a today set that restarts when
 * the local date changes.
 */
#include "app/feed_totals.h"

void TFeedCounters::Add(const TCycleOutcome& outcome, int flashStories) {
    StoriesPosted += outcome.StoriesPosted();
    StoriesFailed += outcome.StoriesFailed;
    StoriesUnconfirmed += outcome.StoriesUnconfirmed;
    FlashStories += flashStories;
    ClipsFiled += outcome.ClipsFiled;
    ClipsFailed += outcome.ClipsFailed;
    BytesDownloaded += outcome.BytesDownloaded;
    switch (ResultOf(outcome)) {
        case TCycleResult::Ok: ++CyclesOk; break;
        case TCycleResult::Failed: ++CyclesFailed; break;
        case TCycleResult::Stopped: ++CyclesStopped; break;
    }
}

void TFeedTotals::Add(const TCycleOutcome& outcome, int flashStories, const QDateTime& now) {
    sinceStart_.Add(outcome, flashStories);
    // day_ starts invalid, so the first cycle also resets today's counts; after that, the first
    // cycle of each new date does.
    if (day_ != now.date()) {
        today_ = TFeedCounters{};
        day_ = now.date();
    }
    today_.Add(outcome, flashStories);
}

TFeedCounters TFeedTotals::Today(const QDateTime& now) const {
    // Zeros when no cycle has ended today yet; the stored counts stay until the next Add.
    return day_ == now.date() ? today_ : TFeedCounters{};
}
