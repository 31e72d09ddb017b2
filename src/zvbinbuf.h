/* Atom buffer: a growable array of host atoms with no spare capacity,
   and the tokenizer that turns ASCII text into atoms. */
#ifndef ZVBINBUF_H
#define ZVBINBUF_H

#include <stddef.h>
#include <stdint.h>

#include <host.h>

/* The block behind vec is always exactly natom atoms long. */
typedef struct zvbinbuf {
    int32_t natom; /* atoms in vec */
    t_atom *vec;   /* host-allocator block of natom * sizeof(t_atom) bytes */
} zvbinbuf;

/* New empty buffer; owned by the caller, released with zvbinbuf_free. */
zvbinbuf *zvbinbuf_new(void);
/* Counterpart of zvbinbuf_new: releases the array and the record. */
void zvbinbuf_free(zvbinbuf *x);
void zvbinbuf_clear(zvbinbuf *x);
/* 1 on success; 0 leaves the buffer exactly as it was. */
int zvbinbuf_resize(zvbinbuf *x, int32_t newsize);
/* Appends copies of argc atoms with one resize; reports a refused growth itself. */
void zvbinbuf_add(zvbinbuf *x, int32_t argc, const t_atom *argv);
/* Replaces the contents with the atoms of size bytes of text (not NUL-terminated). */
void zvbinbuf_text(zvbinbuf *x, const char *text, size_t size);
/* The atoms zvbinbuf_text would make of the text, written to out without any
   allocation: their count, or -1 when there are more than max (out then holds the
   first max). */
int32_t zvbinbuf_text_into(const char *text, size_t size, t_atom *out, int32_t max);
/* 1 when zvbinbuf_text would read the size bytes of text, as one word, as a number. */
int zvbinbuf_is_number(const char *text, size_t size);
int32_t zvbinbuf_getnatom(const zvbinbuf *x);
/* Valid until the next resize, add, clear, text or free of the same buffer. */
t_atom *zvbinbuf_getvec(const zvbinbuf *x);

#endif
