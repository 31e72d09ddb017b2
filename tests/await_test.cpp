/* The wait for a peer's bytes (wire/zvwire_await): what a pipe tells of its bytes
   without waiting, and how the poll ahead of a read backs off while it sees nothing. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#define pipe_of(fds) _pipe((fds), 4096, _O_BINARY)
#define close_fd _close
#define write_fd(fd, p, n) _write((fd), (p), (unsigned)(n))
#define read_fd(fd, p, n) _read((fd), (p), (unsigned)(n))
#else
#include <unistd.h>
#define pipe_of(fds) pipe(fds)
#define close_fd close
#define write_fd write
#define read_fd read
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zvwire_await.h"

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe_of(fds), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                close_fd(fd);
    }
    void put(const char *text, size_t n) { ASSERT_EQ(write_fd(fds[1], text, n), (long)n); }
    void take(size_t n)
    {
        char buf[64];
        ASSERT_EQ(read_fd(fds[0], buf, n), (long)n);
    }
    void close_writer()
    {
        close_fd(fds[1]);
        fds[1] = -1;
    }
};

TEST(ZvwireReadable, TellsBytesNoneAndTheEnd)
{
    Pipe p;
    EXPECT_EQ(zvwire_readable(p.fds[0]), 0) << "empty";
    p.put("ab", 2);
    EXPECT_EQ(zvwire_readable(p.fds[0]), 1) << "two bytes";
    p.take(1);
    EXPECT_EQ(zvwire_readable(p.fds[0]), 1) << "one byte left";
    p.take(1);
    EXPECT_EQ(zvwire_readable(p.fds[0]), 0) << "taken";
    p.close_writer();
    EXPECT_EQ(zvwire_readable(p.fds[0]), 1) << "the writer gone: a read returns its end";
#ifndef _WIN32
    int fd = p.fds[0];
    close_fd(fd);
    p.fds[0] = -1;
    EXPECT_EQ(zvwire_readable(fd), -1) << "a closed descriptor";
#endif
}

/* Which of n waits on an empty pipe polled (the rest went straight to the read). */
std::vector<int> polled_waits(zvwire_poller &poller, int fd, int n)
{
    std::vector<int> polled;
    for (int i = 1; i <= n; i++) {
        int32_t skip_before = poller.skip;
        EXPECT_EQ(zvwire_await(&poller, fd), 0);
        if (skip_before == 0)
            polled.push_back(i);
    }
    return polled;
}

TEST(ZvwireAwait, PollsThatSeeNothingComeLessOftenUntilOneIsInTime)
{
    Pipe p;
    zvwire_poller poller{0, 0};
    /* after 1, 2, 4, ... waits up to the longest back-off, then after that many each time */
    std::vector<int> backing_off = {1};
    for (int32_t skip = 1; backing_off.size() < 16; skip = std::min(skip * 2, ZVWIRE_AWAIT_BACKOFF))
        backing_off.push_back(backing_off.back() + skip + 1);
    EXPECT_EQ(backing_off[3], 11);
    EXPECT_EQ(polled_waits(poller, p.fds[0], backing_off.back()), backing_off);

    /* bytes there at once are no sign of a peer that answers in time: the back-off stays */
    while (poller.skip > 0)
        EXPECT_EQ(zvwire_await(&poller, p.fds[0]), 0) << "skipped: straight to the read";
    p.put("x", 1);
    EXPECT_EQ(zvwire_await(&poller, p.fds[0]), 1);
    p.take(1);
    const int every = ZVWIRE_AWAIT_BACKOFF + 1;
    EXPECT_EQ(polled_waits(poller, p.fds[0], 2 * every + 1),
              (std::vector<int>{1, 1 + every, 1 + 2 * every}));
}

TEST(ZvwireAwait, BytesThatComeWhileItPollsEndTheBackOff)
{
    Pipe p;
    zvwire_poller poller{0, ZVWIRE_AWAIT_BACKOFF};
    /* a writer already running, a few microseconds behind each wait; on a loaded machine
       (or under a sanitizer) it may come too early or too late, so it gets many tries */
    std::atomic<int> asked{0}, done{0};
    std::thread writer([&] {
        for (int seen = 0;;) {
            int now = asked.load();
            if (now < 0)
                return;
            if (now == seen)
                continue;
            seen = now;
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
            while (std::chrono::steady_clock::now() < until) {
            }
            p.put("x", 1);
            done.store(seen);
        }
    });
    bool in_time = false;
    for (int attempt = 1; attempt <= 500 && !in_time; attempt++) {
        poller.skip = 0;
        poller.backoff = ZVWIRE_AWAIT_BACKOFF;
        asked.store(attempt);
        int got = zvwire_await(&poller, p.fds[0]);
        while (done.load() != attempt) {
        }
        p.take(1);
        in_time = got == 1 && poller.backoff == 0 && poller.skip == 0;
    }
    asked.store(-1);
    writer.join();
    EXPECT_TRUE(in_time);
}

TEST(ZvwireAwait, BytesOrTheEndAreSeenAtOnce)
{
    Pipe p;
    zvwire_poller poller{0, 0};
    p.put("x", 1);
    EXPECT_EQ(zvwire_await(&poller, p.fds[0]), 1);
    EXPECT_EQ(poller.skip, 0);
    p.take(1);
    p.close_writer();
    EXPECT_EQ(zvwire_await(&poller, p.fds[0]), 1);
    EXPECT_EQ(poller.skip, 0);
}

} // namespace
