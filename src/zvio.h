/* Stream calls of the module's audio path. Every use of an engine stream is
   serialised by the host's critical section (or happens before the stream is
   published), so the per-call stdio lock is redundant and the unlocked forms are used. */
#ifndef ZVIO_H
#define ZVIO_H

#include <stdio.h>
#include <string.h>

#if defined(__GLIBC__)
#define zv_getc(f) getc_unlocked(f)
#define zv_putc(c, f) putc_unlocked((c), (f))
#define zv_fwrite(p, n, f) fwrite_unlocked((p), 1, (n), (f))
#define zv_fread(p, n, f) fread_unlocked((p), 1, (n), (f))
#else
#define zv_getc(f) getc(f)
#define zv_putc(c, f) putc((c), (f))
#define zv_fwrite(p, n, f) fwrite((p), 1, (n), (f))
#define zv_fread(p, n, f) fread((p), 1, (n), (f))
#endif

/* The bytes a read stream holds in its buffer, for a reader that takes whole items
   from there: zv_inbuf gives where they begin and how many there are (glibc, msvcrt; 0
   where the C library does not show its buffer, and then the reader takes every byte with
   zv_getc), zv_inbuf_take consumes n of them, as n calls of zv_getc would. */
#if defined(__GLIBC__)
#define ZV_INBUF_VISIBLE 1
static inline const unsigned char *zv_inbuf(FILE *f, size_t *n)
{
    *n = (size_t)(f->_IO_read_end - f->_IO_read_ptr);
    return (const unsigned char *)f->_IO_read_ptr;
}
static inline void zv_inbuf_take(FILE *f, size_t n)
{
    f->_IO_read_ptr += n;
}
#elif defined(_WIN32) && !defined(_UCRT)
/* msvcrt's stream record, which getc itself reads and moves: _cnt bytes from _ptr on */
#define ZV_INBUF_VISIBLE 1
static inline const unsigned char *zv_inbuf(FILE *f, size_t *n)
{
    *n = f->_cnt > 0 ? (size_t)f->_cnt : 0;
    return (const unsigned char *)f->_ptr;
}
static inline void zv_inbuf_take(FILE *f, size_t n)
{
    f->_ptr += n;
    f->_cnt -= (int)n;
}
#else
#define ZV_INBUF_VISIBLE 0
static inline const unsigned char *zv_inbuf(FILE *f, size_t *n)
{
    (void)f;
    *n = 0;
    return NULL;
}
static inline void zv_inbuf_take(FILE *f, size_t n)
{
    (void)f, (void)n;
}
#endif

/* The value of a float item whose code byte has been read: its 4 bytes, by zv_getc (byte
   by byte, the inline getc beats a 4-byte fread); 0 when the stream ends first. */
static inline int zv_getfloat(FILE *f, float *out)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; i++) {
        int b = zv_getc(f);
        if (b == EOF)
            return 0;
        bytes[i] = (unsigned char)b;
    }
    memcpy(out, bytes, 4); /* native byte order */
    return 1;
}

#endif
