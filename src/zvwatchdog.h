/* The watchdog: bounds every wait for an engine. A waiting thread arms a watch
   with the engine's process handle; a watch still armed when its bound has
   passed has its engine ended, so that the blocked read or wait meets the end
   of the stream and the ordinary failure path runs. One thread serves the
   whole module; it never takes the host's critical section. */
#ifndef ZVWATCHDOG_H
#define ZVWATCHDOG_H

#include <stdint.h>

#include <atomic>
#include <chrono>

#include <host.h>

/* What is being waited for; each kind has its own bound. */
enum zvwatchdog_kind {
    ZVWATCHDOG_START = 0, /* priming frames written, opening message section read */
    ZVWATCHDOG_BLOCK = 1, /* one block: input frame written, output frame and section read */
    ZVWATCHDOG_CLOSE = 2, /* the engine's end once its input is closed */
    ZVWATCHDOG_KINDS = 3
};

/* Default bounds in milliseconds: generous for a healthy engine under load
   (an engine starting from a cold disk, a block that takes hundreds of times
   its real time), short enough that a hung engine does not hang the host. */
constexpr long ZVWATCHDOG_START_MS = 5000;
constexpr long ZVWATCHDOG_BLOCK_MS = 1000;
constexpr long ZVWATCHDOG_CLOSE_MS = 2000;

/* One watched wait, or a watch kept for many (an object's blocks). Its deadline
   word is the whole hand-over: the waiting thread writes it, the watchdog reads
   it, so a kept watch costs a wait no lock and no system call. */
typedef struct zvwatch {
    struct zvwatch *prev, *next;   /* the linked list, under the watchdog's lock */
    int linked;                    /* 1 while in the list [the owning thread] */
    std::atomic<intptr_t> child;   /* the engine to end; written only while idle */
    std::atomic<int64_t> deadline; /* steady ns when the bound passes, or a ZVWATCH_ state */
} zvwatch;

/* The deadline word's states besides a deadline (every deadline is above them). */
constexpr int64_t ZVWATCH_IDLE = 0;   /* no wait in progress */
constexpr int64_t ZVWATCH_ENDING = 1; /* overdue: the watchdog is ending the engine */
constexpr int64_t ZVWATCH_ENDED = 2;  /* overdue, and the engine was ended */

/* The steady clock in nanoseconds, the time base of every deadline. [any thread] */
int64_t zvwatchdog_now_ns(void);

/* A bound an object sets for one kind of wait: the kind's default, or no limit. */
constexpr long ZVWATCHDOG_DEFAULT = -1;
constexpr long ZVWATCHDOG_NO_LIMIT = 0;

/* Starts watching a wait for the engine child (a handle from zvproc_spawnv) with a
   bound of ms milliseconds, or the kind's default when ms is ZVWATCHDOG_DEFAULT (any
   negative); a bound of ZVWATCHDOG_NO_LIMIT, or a child of 0 or less (nothing to
   end), leaves the wait unwatched. The watchdog's thread is started by the first
   call. errno is left as it was. [any thread] */
void zvwatchdog_arm(zvwatch *w, intptr_t child, int kind, long ms = ZVWATCHDOG_DEFAULT);

/* Counterpart of zvwatchdog_arm: the wait is over. Returns 1 when its bound
   had passed and the engine was ended, so that the caller reports the fault
   once, as "zv~: subprocess not responding"; 0 otherwise. The engine must be
   reaped only after this call. errno is left as it was. [the thread that armed w] */
int zvwatchdog_disarm(zvwatch *w);

/* Whether w's bound has passed and its engine was ended, while w is still armed:
   a waiting caller that can look in between its waits stops early. [the thread
   that armed w] */
int zvwatchdog_fired(const zvwatch *w);

/* Posts the one report of an ended engine: "zv~: subprocess not responding"
   (object_error, naming the object x). [any thread] */
void zvwatchdog_report(t_object *x);

/* A watch kept for many waits: made idle and linked once (the watchdog's lock;
   the first call starts the thread), unlinked by zvwatchdog_drop before its memory
   goes. [any thread, no wait of w in progress] */
void zvwatchdog_keep(zvwatch *w);
void zvwatchdog_drop(zvwatch *w);

/* One wait of a kept watch, as zvwatchdog_arm and zvwatchdog_disarm for a watch
   of its own, with now_ns the wait's start (zvwatchdog_now_ns, read by the caller
   anyway). No lock, no clock read: the watchdog is woken only when it sleeps past
   the new deadline (it sleeps until the earliest one it saw). errno is left as it
   was. [the one thread that waits on w at a time] */
void zvwatchdog_begin(zvwatch *w, intptr_t child, int kind, long ms, int64_t now_ns);
int zvwatchdog_end(zvwatch *w);

/* Test hook: the default bound of one kind in milliseconds for waits armed from
   now on; 0 or less restores the built-in default. [any thread] */
void zvwatchdog_set_bound(int kind, long ms);

#endif
