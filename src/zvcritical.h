/* The host's global critical section held for the extent of one scope: the module's
   one lock (what it guards and what never runs under it: CONTRIBUTING.md). */
#ifndef ZVCRITICAL_H
#define ZVCRITICAL_H

#include <host.h>

/* Entered on construction, left on destruction: `zv_critical held;` locks the rest
   of its block, and every way out of the block leaves the section once. A region
   that must end before its block does gets a block of its own. [any thread] */
struct zv_critical {
    zv_critical() { critical_enter(0); }
    ~zv_critical() { critical_exit(0); }
    zv_critical(const zv_critical &) = delete;
    zv_critical &operator=(const zv_critical &) = delete;
};

#endif
