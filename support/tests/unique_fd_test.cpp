/*
 * Checks who owns a descriptor and when it is closed, using pipes as witnesses. A test takes the
 * raw write end of a pipe, hands it to a UniqueFd, then asks the read end whether a writer is
 * left. Looking at the number itself would not do, as the system may give it to another file
 * straight after a close.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "recorder_support/unique_fd.h"

using recorder_support::UniqueFd;

namespace {

// A pipe whose write end is handed out: the read end tells whether that end is still open
// (nothing to read yet) or closed (end of file), whatever number the system reuses.
class WatchedPipe {
  public:
    WatchedPipe() {
        int fds[2];
        // Without O_NONBLOCK, reading the empty pipe while its write end is open would hang the
        // test.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read_.reset(fds[0]);
            write_.reset(fds[1]);
        }
    }
    bool made() const { return static_cast<bool>(read_); }
    // Ownership goes to the caller, who must wrap or close the number; while the pipe still held
    // it, a second close would follow.
    int take_write_end() { return write_.release(); }
    bool write_end_open() const {
        char byte;
        // An open write end gives -1 with EAGAIN, a closed one gives 0. The failed read changes
        // errno, so a test that checks errno must do so before calling this.
        return ::read(read_.get(), &byte, 1) < 0 && errno == EAGAIN;
    }

  private:
    UniqueFd read_;
    UniqueFd write_;
};

}  // namespace

TEST(UniqueFd, MovingHandsTheOneDescriptorOverAndDroppingClosesIt) {
    WatchedPipe pipe;
    ASSERT_TRUE(pipe.made());
    const int raw = pipe.take_write_end();
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(first.get(), -1);
        ASSERT_TRUE(second);
        EXPECT_EQ(second.get(), raw);
        EXPECT_TRUE(pipe.write_end_open());

        UniqueFd third;
        third = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(pipe.write_end_open());
    }
    // The three owners have gone out of scope, but the moves left just the third holding the
    // number, so it was closed once.
    EXPECT_FALSE(pipe.write_end_open());
}

TEST(UniqueFd, MoveAssignmentClosesTheDescriptorItReplaces) {
    WatchedPipe old_pipe, new_pipe;
    ASSERT_TRUE(old_pipe.made() && new_pipe.made());
    UniqueFd held(old_pipe.take_write_end());
    UniqueFd incoming(new_pipe.take_write_end());
    held = std::move(incoming);
    EXPECT_FALSE(old_pipe.write_end_open());
    EXPECT_TRUE(new_pipe.write_end_open());
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosing) {
    WatchedPipe pipe;
    ASSERT_TRUE(pipe.made());
    const int raw = pipe.take_write_end();
    int released = -1;
    {
        UniqueFd owner(raw);
        released = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(released, raw);
    EXPECT_TRUE(pipe.write_end_open());
    ::close(released);
    // Closing by hand both avoids a leak and shows that release() had handed over a live
    // descriptor.
    EXPECT_FALSE(pipe.write_end_open());
}

TEST(UniqueFd, ResetClosesTheOldOneAndLeavesErrnoAlone) {
    WatchedPipe old_pipe, new_pipe;
    ASSERT_TRUE(old_pipe.made() && new_pipe.made());
    UniqueFd owner(old_pipe.take_write_end());
    const int raw = new_pipe.take_write_end();

    errno = ENOENT;  // what a failed call before the owner's end left for its caller
    owner.reset(raw);
    // Closing the old descriptor happens inside reset(), which saves errno before and restores it
    // after.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(old_pipe.write_end_open());
    EXPECT_TRUE(new_pipe.write_end_open());
    EXPECT_EQ(owner.get(), raw);

    // reset() returns early on its own number; going on would close the descriptor and then keep
    // the dead number.
    owner.reset(raw);  // the one it holds: kept open
    EXPECT_TRUE(new_pipe.write_end_open());

    owner.reset();
    EXPECT_FALSE(owner);
    EXPECT_FALSE(new_pipe.write_end_open());
}

TEST(UniqueFd, CloseReportsItsOwnOutcomeOnce) {
    WatchedPipe pipe;
    ASSERT_TRUE(pipe.made());
    UniqueFd owner(pipe.take_write_end());
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner);
    EXPECT_FALSE(pipe.write_end_open());
    // close() gives up the number before the system call, so a second call finds a negative one
    // and returns 0 without touching a descriptor that may have been reused.
    EXPECT_EQ(owner.close(), 0);  // nothing left to close
}
