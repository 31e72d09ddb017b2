/* The host allocator: t_getbytes, t_resizebytes and t_freebytes, with every
   live block tracked (pointer -> size) so that a wrong size, a double free or a
   foreign pointer is reported instead of corrupting memory. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "hostrt_internal.h"

struct alloc_state {
    std::mutex mu;
    std::unordered_map<void *, long> live;
    std::unordered_set<void *>
        freed; /* freed and not handed out again: a second free is a double free */
    long faults = 0;
    int64_t calls = 0;
    long fail_countdown = 0; /* > 0: the request that brings it to 0 is refused */
    bool zero_null = false;  /* t_getbytes(0) gives null */
};

static alloc_state &state()
{
    static auto *s = new alloc_state;
    return *s;
}

enum alloc_check {
    CHECK_OK,
    CHECK_SIZE,   /* block known, size differs */
    CHECK_TWICE,  /* block freed already */
    CHECK_UNKNOWN /* never handed out */
};

/* Under the lock. */
static alloc_check check_block(alloc_state &s, void *p, long size, long *real)
{
    auto it = s.live.find(p);
    if (it != s.live.end()) {
        *real = it->second;
        return it->second == size ? CHECK_OK : CHECK_SIZE;
    }
    return s.freed.count(p) ? CHECK_TWICE : CHECK_UNKNOWN;
}

/* Under the lock: 1 if this request is the one to refuse. */
static bool refuse_now(alloc_state &s)
{
    return s.fail_countdown > 0 && --s.fail_countdown == 0;
}

/* Under the lock. */
static void track(alloc_state &s, void *p, long size)
{
    s.live[p] = size;
    s.freed.erase(p);
}

/* Reports a bad call, after the lock is released. Addresses print as "0x..."
   on every platform (%p differs between C runtimes). */
static void report(const char *op, alloc_check c, void *p, long real, long given, const char *as)
{
    unsigned long long addr = (unsigned long long)(uintptr_t)p;
    switch (c) {
    case CHECK_SIZE:
        hostrt_fault("host: %s: block 0x%llx has %ld bytes, %s %ld", op, addr, real, as, given);
        break;
    case CHECK_TWICE:
        hostrt_fault("host: %s: block 0x%llx already freed", op, addr);
        break;
    case CHECK_UNKNOWN:
        hostrt_fault("host: %s: unknown block 0x%llx", op, addr);
        break;
    case CHECK_OK:
        break;
    }
}

/* A block of size bytes, or null when refused or negative; a 0-byte block is
   a real, unique block. [any thread] */
void *t_getbytes(long size)
{
    alloc_state &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.calls++;
        if (size < 0 || (size == 0 && s.zero_null) || refuse_now(s))
            return nullptr;
    }
    void *p = malloc(size ? (size_t)size : 1);
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(s.mu);
    track(s, p, size);
    return p;
}

/* The block moved to a new size, contents kept up to the smaller size; null
   when refused or when the call is bad, the old block then still valid.
   [any thread] */
void *t_resizebytes(char *old, long oldsize, long newsize)
{
    alloc_state &s = state();
    long real = 0;
    alloc_check c;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.calls++;
        c = check_block(s, old, oldsize, &real);
        if (c == CHECK_OK && (newsize < 0 || refuse_now(s)))
            return nullptr;
        if (c != CHECK_OK)
            s.faults++;
    }
    if (c != CHECK_OK) {
        report("t_resizebytes", c, old, real, oldsize, "resized as");
        return nullptr;
    }
    /* realloc grows in place where it can, so that a buffer grown one add at a
       time is not copied whole every time; under the lock, since the old
       address may be handed out again the moment it is released */
    std::lock_guard<std::mutex> lock(s.mu);
    s.live.erase(old);
    s.freed.insert(old); /* until realloc says otherwise */
    void *p = realloc(old, newsize ? (size_t)newsize : 1);
    if (!p) {
        track(s, old, oldsize); /* refused: the old block stays valid */
        return nullptr;
    }
    track(s, p, newsize);
    return p;
}

/* Releases the block; a bad call is reported and frees nothing. A null block
   given as 0 bytes is nothing to free. [any thread] */
void *t_freebytes(void *block, long size)
{
    alloc_state &s = state();
    long real = 0;
    alloc_check c;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.calls++;
        if (!block && size == 0)
            return nullptr;
        c = check_block(s, block, size, &real);
        if (c == CHECK_OK) {
            s.live.erase(block);
            s.freed.insert(block);
        } else {
            s.faults++;
        }
    }
    if (c != CHECK_OK) {
        report("t_freebytes", c, block, real, size, "freed as");
        return nullptr;
    }
    free(block);
    return nullptr;
}

/* ---- counters ------------------------------------------------------------- */

long hostrt_alloc_held(void)
{
    alloc_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return (long)s.live.size();
}

long hostrt_alloc_faults(void)
{
    alloc_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.faults;
}

int64_t hostrt_alloc_calls(void)
{
    alloc_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.calls;
}

void hostrt_alloc_fail_nth(long n)
{
    alloc_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.fail_countdown = n > 0 ? n : 0;
}

void hostrt_alloc_zero_null(int on)
{
    alloc_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.zero_null = on != 0;
}
