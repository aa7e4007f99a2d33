/*
 * Tests TryLockRange and UnlockRange on byte ranges of one file opened through separate
 * descriptors and from a forked child. A range held through one open is reported Busy through any
 * other, in this process or another, while the holder may lock it again. Unlocking the range or
 * closing the holder's descriptor frees it, and bad handles and empty ranges give Failed.
 */
#include "platform/range_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

// Opens the path read-write and closes it on destruction. fd stays negative if the open failed,
// which the tests check with ASSERT_GE.
struct Fd {
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

}  // namespace

TEST(RangeLock, TwoOpensOfOneFileExcludeEachOther) {
    pwtest::TempDir dir;
    const std::string path = dir.write("list.nal", std::string(64, '\0'));
    Fd a(path), b(path);
    ASSERT_GE(a.fd, 0);
    ASSERT_EQ(pw::TryLockRange(a.fd, 0, 16), pw::RangeLockResult::Locked);
    int err = 0;
    EXPECT_EQ(pw::TryLockRange(b.fd, 0, 16, &err), pw::RangeLockResult::Busy);
    // The errno of the refusal is passed out and is EAGAIN or EACCES.
    EXPECT_TRUE(err == EAGAIN || err == EACCES);
    EXPECT_EQ(pw::TryLockRange(b.fd, 8, 4), pw::RangeLockResult::Busy);      // overlapping
    EXPECT_EQ(pw::TryLockRange(b.fd, 16, 16), pw::RangeLockResult::Locked);  // beside it
    // Locking again through the holder's own descriptor succeeds rather than reporting Busy.
    EXPECT_EQ(pw::TryLockRange(a.fd, 0, 16), pw::RangeLockResult::Locked);   // the holder again
    ASSERT_TRUE(pw::UnlockRange(a.fd, 0, 16));
    EXPECT_EQ(pw::TryLockRange(b.fd, 0, 16), pw::RangeLockResult::Locked);
}

// The lock goes with a's descriptor: closing it at the end of the block releases the range without
// UnlockRange.
TEST(RangeLock, ClosingTheHolderReleasesTheLock) {
    pwtest::TempDir dir;
    const std::string path = dir.write("list.nal", std::string(64, '\0'));
    Fd b(path);
    {
        Fd a(path);
        ASSERT_EQ(pw::TryLockRange(a.fd, 0, 16), pw::RangeLockResult::Locked);
        EXPECT_EQ(pw::TryLockRange(b.fd, 0, 16), pw::RangeLockResult::Busy);
    }
    EXPECT_EQ(pw::TryLockRange(b.fd, 0, 16), pw::RangeLockResult::Locked);
}

TEST(RangeLock, AnotherProcessIsRefusedWhileHeld) {
    pwtest::TempDir dir;
    const std::string path = dir.write("list.nal", std::string(64, '\0'));
    Fd a(path);
    ASSERT_EQ(pw::TryLockRange(a.fd, 0, 16), pw::RangeLockResult::Locked);
    // The child opens its own descriptor and returns the lock result as its exit status, leaving
    // through _exit so it runs no test teardown. The parent reads -1 if the child did not exit
    // normally.
    auto childResult = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            Fd c(path);
            _exit(static_cast<int>(pw::TryLockRange(c.fd, 0, 16)));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(childResult(), static_cast<int>(pw::RangeLockResult::Busy));
    ASSERT_TRUE(pw::UnlockRange(a.fd, 0, 16));
    EXPECT_EQ(childResult(), static_cast<int>(pw::RangeLockResult::Locked));
}

TEST(RangeLock, BadHandlesFail) {
    EXPECT_EQ(pw::TryLockRange(-1, 0, 16), pw::RangeLockResult::Failed);
    EXPECT_FALSE(pw::UnlockRange(-1, 0, 16));
    pwtest::TempDir dir;
    Fd a(dir.write("x", "abc"));
    // A zero-length range fails rather than locking anything.
    EXPECT_EQ(pw::TryLockRange(a.fd, 0, 0), pw::RangeLockResult::Failed);
}
