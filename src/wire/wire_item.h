#pragma once
// One story to post to the wire store, and the wire store's address, port and
// time-outs. Both are plain records: the main window and the story parser fill
// the fields directly.

#include <cstdint>
#include <string>

#include "platform/datetime.h"

class TWireItemObject {
public:
    TWireItemObject();

    // The header text block a story parser may put in front of a story body:
    // service, story number, key words, dept code with priority, version, and
    // the moment of formatting in the short date and long time formats, each
    // line ending in CR LF, then one empty line.
    void FormatHeader(std::string& text) const;

    std::string Category = "?";  // one-character category code after mapping
    std::string Priority = "?";  // one-character priority code after mapping
    std::string KeyWords;        // the story's title or slug
    std::string Version;
    std::string Text;            // the story body
    pw::TDateTime ItemDate = 0;  // local date and time of the story
    std::int32_t StoryNumber = 0;  // header text only, never sent
    std::string Service;         // the name of the news service
};

class TWireServerSettings {
public:
    std::string Address = "127.0.0.1";  // host name or dotted IPv4 address
    std::string Port = "5505";          // decimal port or a service name
    std::int32_t ConnectTimeout = 30;   // seconds
    std::int32_t SendTimeout = 30;      // seconds
    std::int32_t ReceiveTimeout = 30;   // seconds
    std::int32_t Retries = 3;           // further attempts after the first

    // Pause before an attempt that follows a failure after the connection was
    // made, in milliseconds. The system waits 10 seconds; tests shorten it.
    std::int32_t RetryPauseMs = 10000;
};
