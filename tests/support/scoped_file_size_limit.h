#pragma once
// Makes writes beyond a size fail with EFBIG (as on a full disk, also for
// root) for one scope: SIGXFSZ is ignored and RLIMIT_FSIZE lowered; both are
// restored when the scope ends, also when an assertion leaves it early.

#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

namespace pwtest {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit failed");
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_;
        small.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
            ::signal(SIGXFSZ, oldHandler_);
            throw std::runtime_error("setrlimit failed");
        }
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit old_{};
    sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace pwtest
