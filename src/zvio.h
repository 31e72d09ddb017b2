/* Stream calls of the module's audio path. Every use of an engine stream is
   serialised by the host's critical section (or happens before the stream is
   published), so the per-call stdio lock is redundant and the unlocked forms are used. */
#ifndef ZVIO_H
#define ZVIO_H

#include <stdio.h>

#if defined(__GLIBC__)
#  define zv_getc(f) getc_unlocked(f)
#  define zv_putc(c, f) putc_unlocked((c), (f))
#  define zv_fwrite(p, n, f) fwrite_unlocked((p), 1, (n), (f))
#  define zv_fread(p, n, f) fread_unlocked((p), 1, (n), (f))
#else
#  define zv_getc(f) getc(f)
#  define zv_putc(c, f) putc((c), (f))
#  define zv_fwrite(p, n, f) fwrite((p), 1, (n), (f))
#  define zv_fread(p, n, f) fread((p), 1, (n), (f))
#endif

/* White space of the stream's ASCII text: what isspace accepts in the C locale. */
static inline int zv_isspace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

#endif
