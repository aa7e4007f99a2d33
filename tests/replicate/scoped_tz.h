#pragma once
// Sets the TZ variable for one scope and makes the C library read it.

#include <time.h>

#include <optional>

#include "support/temp_dir.h"

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        env_.emplace("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone() {
        env_.reset();
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<pwtest::ScopedEnv> env_;
};
