/* What every fuzz target shares: the runtime and the zv~ class set up once, quiet
   console and outlet hooks that check what passes through them, objects made and
   freed, memory streams over the input, and the host allocator's bookkeeping
   checked after each input. A broken invariant aborts, which libFuzzer reports. */
#ifndef ZV_FUZZSUPPORT_H
#define ZV_FUZZSUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "zv_tilde.h"

namespace zvfuzz {

/* The fuzz input, read from the front: option bytes first, the rest is the payload. */
struct Input {
    const uint8_t *data;
    size_t size;
    /* The next byte, or 0 once the input is used up. */
    uint8_t take();
};

/* Starts the runtime, installs the hooks and registers the class; once per process. */
void setup();

/* Aborts with the message when cond is false. */
void check(bool cond, const char *what);

/* A symbol, float, semicolon or (when comma_ok) comma atom whose symbol name is
   readable and at most max_name bytes long. */
void check_atom(const t_atom &a, bool comma_ok, size_t max_name);

/* A zv~ object with these channel counts in the given encoding; freed with free_object. */
zv_tilde *new_object(int n_in_sig, int n_out_sig, bool binary);
/* Frees the object, lets every due clock run, and checks that the host allocator
   holds what it held at the last mark and saw no bad call. */
void free_object(zv_tilde *x);

/* Notes the host allocator's held blocks; free_object and check_held compare with it. */
void mark_held();
void check_held();

/* Arms the allocator to refuse its nth request from now (0: none). */
void refuse_allocation(unsigned n);

/* A read stream over a copy of the bytes kept in hold (an empty input gives an
   empty stream). The caller closes it, or hands it to an object that does. */
FILE *read_stream(const uint8_t *data, size_t size, std::vector<uint8_t> &hold);

} // namespace zvfuzz

#endif
