/* Waits that a test bounds itself: a call that does not return in time is a hang
   of the code under test, reported as such instead of hanging the suite. */
#ifndef ZV_BOUNDED_H
#define ZV_BOUNDED_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace zvtest {

/* Longer than anything here may take: a wait that reaches it is a hang. */
constexpr std::chrono::seconds kHang(120);

/* Runs f on a thread of its own and waits for it at most kHang. A call still
   running then is a hang: the test fails and the process ends, since nothing
   after it can be trusted (a hung block holds the host's critical section). */
template <class F> void bounded(const char *what, F f)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread runner([f, done] {
        f();
        done->set_value();
    });
    if (finished.wait_for(kHang) == std::future_status::ready) {
        runner.join();
        return;
    }
    runner.detach();
    ADD_FAILURE() << what << " has not returned after " << kHang.count() << " s";
    fprintf(stderr, "%s hangs, giving up\n", what);
    fflush(stderr);
    std::_Exit(1);
}

/* Waits at most kHang for a condition that another thread makes true. */
template <class F> bool eventually(F ready)
{
    auto until = std::chrono::steady_clock::now() + kHang;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace zvtest

#endif
