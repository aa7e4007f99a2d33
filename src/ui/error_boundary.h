#pragma once
// The one catch boundary for every slot, timer tick and queued call that runs
// the system's steps: an error is logged to stderr and shown in a message
// box, as the application's error report would; nothing crosses the Qt event
// loop.

#include <exception>
#include <functional>

class QWidget;

// Shows an error the way the application's error report does.
void ReportApplicationError(QWidget* parent, const std::exception_ptr& error);

template <typename F>
void RunGuarded(QWidget* parent, F&& step) {
    try {
        step();
    } catch (...) {
        ReportApplicationError(parent, std::current_exception());
    }
}
