#pragma once
// What one cycle did, from its start to the end of its posting run: the
// engine fills it as the cycle goes, and whatever watches the feed's health
// (alarms, the status bar, systemd's status, the metrics file) reads it once
// the engine is idle again.

#include <QElapsedTimer>
#include <cstdint>
#include <string>
#include <vector>

struct TPostedStory {
    std::string Name;      // the cached file's name
    std::string Title;     // the item's keywords
    std::string Priority;  // the posted priority code (after the priority map)
};

struct TCycleOutcome {
    bool Ran = false;                  // a cycle has started since the engine was made
    bool ReplicationFailed = false;    // the story or audio replication failed (or was stopped)
    bool Stopped = false;              // a stop was asked for during the cycle or its posting run
    int NewStories = 0;                // story files new in the cache (added to the text list)
    std::int64_t BytesDownloaded = 0;  // sizes of the files the replication copied
    std::vector<TPostedStory> Posted;  // stories the wire store took
    int StoriesFailed = 0;             // stories whose post failed (refused, unreachable, error)
    int StoriesUnreadable = 0;         // stories that could not be read or prepared
    // Stories whose post was not confirmed by the store; stays 0 until the
    // engine can tell an unconfirmed post from a failed one.
    int StoriesUnconfirmed = 0;
    int ClipsFiled = 0;
    int ClipsFailed = 0;
    QElapsedTimer Started;             // runs from the cycle's start
    std::int64_t DurationMs = 0;       // from the start until the engine was idle again

    int StoriesPosted() const { return static_cast<int>(Posted.size()); }
};
