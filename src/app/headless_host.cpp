#include "app/headless_host.h"

#include <ctime>

#include "app/journal_priority.h"
#include "platform/codepage.h"

THeadlessHost::THeadlessHost(std::ostream& out, std::function<std::string()> stamp)
    : out_(out), stamp_(stamp ? std::move(stamp) : &THeadlessHost::LocalTimeStamp) {}

void THeadlessHost::WriteLogLine(const std::string& text) {
    std::string line = journalPriorities_ ? "<" + std::to_string(LogLinePriority(text)) + ">" : std::string();
    line += stamp_();
    if (!text.empty()) {
        line += ' ';
        line += pw::AnsiToUtf8(text);
    }
    line += '\n';
    out_ << line << std::flush;
    // A reader that went away (a closed pipe) must not stop the cycle: the
    // line is lost, the next one is tried again.
    if (!out_) out_.clear();
}

std::string THeadlessHost::LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}
