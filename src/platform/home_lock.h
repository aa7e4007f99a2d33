#pragma once
// THomeLock: one program per home. The lock is a kernel lock (an open-file-
// description lock on a small file in the home), so it goes with its holder
// however that ends (kill -9, a crash) and is never stale. The file also
// holds the holder's pid, for the message a second program gives.

#include <string>

namespace pw {

class THomeLock {
public:
    enum class TResult {
        Held,    // this program holds the home now
        InUse,   // another program holds it (HolderPid says which, when known)
        Failed,  // the lock file cannot be opened or locked (Error says why)
    };

    THomeLock() = default;
    ~THomeLock();
    THomeLock(const THomeLock&) = delete;
    THomeLock& operator=(const THomeLock&) = delete;

    // Tries once, without waiting.
    TResult Acquire(const std::string& lockFile);
    void Release();

    long HolderPid() const { return holderPid_; }  // 0 when unknown
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    long holderPid_ = 0;
    std::string error_;
};

}  // namespace pw
