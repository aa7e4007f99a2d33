#pragma once
// The debug logger: failures of audio filing and of plot files, one CSV line
// each, newest first, in small files of the shared settings folder. A failure
// to write the log never reaches the caller.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TQfsDebugLogger {
public:
    // The first logger created becomes the process instance (until it is destroyed).
    TQfsDebugLogger();
    ~TQfsDebugLogger();
    TQfsDebugLogger(const TQfsDebugLogger&) = delete;
    TQfsDebugLogger& operator=(const TQfsDebugLogger&) = delete;

    static TQfsDebugLogger* Instance();

    // Appends a line to the file of the kind: 0 "DebugLog.Csv", 1 "Tx.Csv",
    // 2 "access.Csv"; other kinds do nothing.
    void Log(std::string_view message, int kind = 0);

    // Told of every line written (file path, line); not used by the program itself.
    std::function<void(const std::string& file, const std::string& line)> OnNotify;

    static std::string FileNameOfKind(int kind);
    static const std::string& HeaderLine();
    // The line for a message at the given date-time text.
    static std::string BuildLine(std::string_view dateTimeText, std::string_view message);
    // The message's lines as one comma-separated text (field 7).
    static std::string MessageField(std::string_view message);

    static constexpr size_t kMaxLines = 5000;
    static constexpr size_t kTrimLines = 100;

private:
    std::mutex lock_;
};

// Logs through the process instance when there is one.
void QfsDebugLog(std::string_view message, int kind = 0);
