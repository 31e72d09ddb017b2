/* A short poll for a pipe's bytes ahead of a read that would otherwise sleep, backing
   off while the polls see nothing in time. */
#include "zvwire_await.h"

#include <chrono>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <errno.h>
#include <poll.h>
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#define ZVWIRE_RELAX() _mm_pause()
#else
#define ZVWIRE_RELAX() ((void)0)
#endif

#if defined(_WIN32)
/* An anonymous pipe's bytes, without taking them; a pipe whose writer is gone reads its
   end at once. */
int zvwire_readable(int fd)
{
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    DWORD avail = 0;
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    if (!PeekNamedPipe(h, NULL, 0, NULL, &avail, NULL))
        return GetLastError() == ERROR_BROKEN_PIPE ? 1 : -1;
    return avail > 0 ? 1 : 0;
}
#else
int zvwire_readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 || (p.revents & POLLNVAL))
        return -1;
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}
#endif

int zvwire_await(zvwire_poller *p, int fd)
{
    if (p->skip > 0) {
        p->skip--;
        return 0;
    }
    int ready = zvwire_readable(fd);
    if (ready != 0)
        return ready > 0;
    typedef std::chrono::steady_clock steady;
    steady::time_point until = steady::now() + std::chrono::microseconds(ZVWIRE_AWAIT_US);
    do {
        for (int i = 0; i < 16; i++) /* a few hundred nanoseconds between looks */
            ZVWIRE_RELAX();
        ready = zvwire_readable(fd);
        if (ready != 0) {
            p->backoff = 0; /* in time: look at every wait again */
            return ready > 0;
        }
    } while (steady::now() < until);
    int32_t backoff = p->backoff > 0 ? p->backoff : 1;
    p->skip = backoff;
    p->backoff = backoff < ZVWIRE_AWAIT_BACKOFF ? backoff * 2 : ZVWIRE_AWAIT_BACKOFF;
    return 0;
}
