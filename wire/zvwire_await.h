/* How either end waits for the other's bytes. A read that sleeps until the peer writes
   costs two thread switches and a wake-up from another core, on a virtual machine tens
   of microseconds; when the bytes are usually a few microseconds away, looking for them
   first is cheaper, and keeps both ends awake while blocks follow each other closely.
   Standard C++ and the system's pipe calls. */
#ifndef ZVWIRE_AWAIT_H
#define ZVWIRE_AWAIT_H

#include <stdint.h>

/* Whether a read of the pipe behind descriptor fd would return at once: 1 when it holds
   bytes or its writing end is closed, 0 when a read would wait, -1 when the system cannot
   tell (fd is no pipe, or an error). It does not wait. [any thread] */
int zvwire_readable(int fd);

/* zvwire_await polls fd for up to ZVWIRE_AWAIT_US before the caller's read. A poll that
   saw nothing in that time makes the next ones less frequent (tried again after 1, 2,
   4, ... up to ZVWIRE_AWAIT_BACKOFF waits that go straight to the read), so a peer that
   is slow, or shares the caller's core, costs next to nothing; one in time polls at
   every wait again. The record is the caller's, one per pipe, zeroed to begin. Returns 1
   when bytes (or the end) are there, 0 when the read will wait.
   [the thread that reads fd] */
constexpr int ZVWIRE_AWAIT_US = 30;
constexpr int32_t ZVWIRE_AWAIT_BACKOFF = 1024;
struct zvwire_poller {
    int32_t skip;    /* waits left that go straight to the read */
    int32_t backoff; /* waits to skip after the next poll that sees nothing; 0: 1 */
};
int zvwire_await(zvwire_poller *p, int fd);

#endif
