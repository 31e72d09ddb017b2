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

/* New empty buffer; owned by the caller, released with zvbinbuf_free.
   [any thread] */
zvbinbuf *zvbinbuf_new(void);
/* Counterpart of zvbinbuf_new: releases the array and the record; a null buffer
   is ignored. [any thread] */
void zvbinbuf_free(zvbinbuf *x);
/* Empties the buffer. [any thread, one caller at a time per buffer] */
void zvbinbuf_clear(zvbinbuf *x);
/* 1 on success; 0 leaves the buffer exactly as it was. [any thread, one caller at
   a time per buffer] */
int zvbinbuf_resize(zvbinbuf *x, int32_t newsize);
/* Appends copies of argc atoms with one resize; reports a refused growth itself.
   [any thread, one caller at a time per buffer] */
void zvbinbuf_add(zvbinbuf *x, int32_t argc, const t_atom *argv);
/* Replaces the contents with the atoms of size bytes of text (not NUL-terminated).
   [any thread, one caller at a time per buffer] */
void zvbinbuf_text(zvbinbuf *x, const char *text, size_t size);
/* The atoms zvbinbuf_text would make of the text, written to out without any
   allocation: their count, or -1 when there are more than max (out then holds the
   first max). [any thread] */
int32_t zvbinbuf_text_into(const char *text, size_t size, t_atom *out, int32_t max);
/* 1 when zvbinbuf_text would read the size bytes of text, as one word, as a number.
   [any thread] */
int zvbinbuf_is_number(const char *text, size_t size);
/* The atoms and their count; the array is valid until the next resize, add,
   clear, text or free of the same buffer. [any thread, one caller at a time per
   buffer] */
int32_t zvbinbuf_getnatom(const zvbinbuf *x);
t_atom *zvbinbuf_getvec(const zvbinbuf *x);

#endif
