/* Host runtime start-up and shutdown, and the sample rate the host reports. */
#include <limits.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "hostrt_internal.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

static std::mutex life_mu; /* serialises init and shutdown */
static std::atomic<bool> started{false};
static std::atomic<float> current_sr{48000.0f};
static std::atomic<int> current_blksize{64};

void hostrt_name_thread(const char *name)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

/* ---- life ---------------------------------------------------------------- */

/* [main thread] */
void hostrt_init(void)
{
    std::lock_guard<std::mutex> lock(life_mu);
    if (started)
        return;
#ifndef _WIN32
    /* as a host does: a write to an engine that has gone fails with EPIPE
       instead of ending the host */
    signal(SIGPIPE, SIG_IGN);
#endif
    hostrt_sched_start();
    hostrt_audio_thread_start();
    started = true;
}

/* Counterpart of hostrt_init. A run still busy is cut short. [main thread] */
void hostrt_shutdown(void)
{
    std::lock_guard<std::mutex> lock(life_mu);
    if (!started)
        return;
    hostrt_audio_thread_stop();
    hostrt_sched_stop();
    started = false;
}

/* Called from entry points that need the threads. It never waits for init or
   shutdown: during a shutdown a callback must not block on the thread joining it. */
void hostrt_ensure_started(void)
{
    if (started.load())
        return;
    std::unique_lock<std::mutex> lock(life_mu, std::try_to_lock);
    if (!lock.owns_lock() || started.load())
        return;
    hostrt_sched_start();
    hostrt_audio_thread_start();
    started = true;
}

/* ---- sample rate and time ------------------------------------------------------ */

void hostrt_set_sr(float sr)
{
    current_sr.store(sr);
}

/* [any thread] */
float sys_getsr(void)
{
    return current_sr.load();
}

void hostrt_set_blksize(long vector)
{
    current_blksize.store(vector > 0 && vector <= INT_MAX ? (int)vector : 64);
}

/* [any thread] */
int sys_getblksize(void)
{
    return current_blksize.load();
}

/* [any thread] */
void hostrt_sleep_ms(long ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
