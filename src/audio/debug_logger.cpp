/*
 * Writes failure messages as CSV lines into one file per kind in the shared settings folder,
 * newest first under a fixed header line. Each Log call, serialised by the logger's mutex, reads
 * the whole file, restores or adds the header, inserts the new line below it, trims the oldest
 * lines when over the limit and writes the whole text back. An atomic pointer holds the process
 * instance that QfsDebugLog forwards to.
 */
#include "audio/debug_logger.h"

#include <atomic>

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/formatsettings.h"
#include "platform/text_lines.h"
#include "settings/shared_folder.h"

namespace {

// Holds the first live logger; the compare-exchanges in the constructor and destructor keep a
// later logger from displacing it.
std::atomic<TQfsDebugLogger*> g_instance{nullptr};

// Control characters, space, comma, double quote and DEL each force the item to be quoted.
bool NeedsQuotes(std::string_view item) {
    for (unsigned char c : item) {
        if (c <= 32 || c == ',' || c == '"' || c == 127) return true;
    }
    return false;
}

}  // namespace

TQfsDebugLogger::TQfsDebugLogger() {
    TQfsDebugLogger* expected = nullptr;
    // Succeeds only while no instance is set, so a second logger stays unregistered even after the
    // first is destroyed.
    g_instance.compare_exchange_strong(expected, this);
}

TQfsDebugLogger::~TQfsDebugLogger() {
    TQfsDebugLogger* expected = this;
    // Clears the pointer only when this logger is the registered one.
    g_instance.compare_exchange_strong(expected, nullptr);
}

TQfsDebugLogger* TQfsDebugLogger::Instance() { return g_instance.load(); }

std::string TQfsDebugLogger::FileNameOfKind(int kind) {
    switch (kind) {
        case 0:
            return "DebugLog.Csv";
        case 1:
            return "Tx.Csv";
        case 2:
            return "access.Csv";
        default:
            return "";
    }
}

const std::string& TQfsDebugLogger::HeaderLine() {
    static const std::string header =
        "\"EventTime\", \"SiteName\", \"UserId\", \"ApplicationId\", \"ClientUserId\", "
        "\"ClientApplicationId\", \"Message\"";
    return header;
}

std::string TQfsDebugLogger::MessageField(std::string_view message) {
    std::string out;
    bool first = true;
    // Each line of the message becomes its own CSV field, with quotes doubled inside quoted items;
    // for example the lines a and b"c give a,"b""c".
    for (const std::string& item : pw::SplitTextLines(message)) {
        if (!first) out += ',';
        first = false;
        if (NeedsQuotes(item)) {
            out += '"';
            for (char c : item) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        } else {
            out += item;
        }
    }
    return out;
}

std::string TQfsDebugLogger::BuildLine(std::string_view dateTimeText, std::string_view message) {
    std::string line;
    line += '"';
    line += dateTimeText;
    // Fields two to six are fixed; the message part is not wrapped in quotes, so each of its lines
    // becomes a further trailing column.
    line += "\", \"\", \"\", \"Quoria4\",\"\",\"\",";
    line += MessageField(message);
    return line;
}

void TQfsDebugLogger::Log(std::string_view message, int kind) {
    const std::string name = FileNameOfKind(kind);
    // Unknown kinds return before the lock is taken.
    if (name.empty()) return;
    std::lock_guard guard(lock_);
    try {
        const std::string folder = SharedSettingsFolder();
        // Without a settings folder nothing is written and no error is raised.
        if (folder.empty()) return;
        const std::string path = folder + name;
        std::vector<std::string> lines;
        if (pw::FileExists(path)) lines = pw::SplitTextLines(pw::ReadFileBytes(path));
        if (lines.empty()) {
            lines.push_back(HeaderLine());
        } else if (!pw::AnsiSameText(lines[0], HeaderLine())) {
            lines[0] = HeaderLine();
        }
        const std::string line = BuildLine(pw::DateTimeToStr(pw::Now()), message);
        // Index 1 puts the newest line directly under the header.
        lines.insert(lines.begin() + 1, line);
        // Example: 5001 lines become 4901; the last lines, which are the oldest, are dropped and
        // the header stays.
        if (lines.size() > kMaxLines) lines.resize(lines.size() - kTrimLines);
        std::string text;
        for (const std::string& l : lines) {
            text += l;
            text += "\r\n";
        }
        pw::WriteFileAtomically(path, text);
        if (OnNotify) OnNotify(path, line);
    } catch (...) {
        // A log that cannot be written is not the caller's problem.
    }
}

void QfsDebugLog(std::string_view message, int kind) {
    if (TQfsDebugLogger* logger = TQfsDebugLogger::Instance()) logger->Log(message, kind);
}
