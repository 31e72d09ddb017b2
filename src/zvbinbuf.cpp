/* Atom buffer: an array of host atoms that is always exactly as long as its
   contents, and the tokenizer that turns the ASCII stream's text into atoms. */
#include "zvbinbuf.h"

#include "zvwire_syntax.h"

#include <assert.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Two states the host allocator can leave behind besides the normal one, and
   which every operation here accepts:
   - a null buffer (zvbinbuf_new could not get the record) acts as an empty
     buffer that refuses every growth: add reports "out of space", resize
     returns 0, the others do nothing;
   - a null vec with natom 0 (no block for zero bytes could be had, or a clear
     was refused) is an empty buffer; the next growth gets a fresh block with
     t_getbytes instead of resizing, so no host call ever sees the null. */

enum {
    TEXT_FIRST_CAPACITY = 16, /* atoms the tokenizer starts with; doubled when full */
    TEXT_WORD_MAX = 4096      /* bytes of one word; a longer one is cut there */
};

/* The host allocator counts bytes in a long, which is 32 bits on Windows: a
   longer array is refused rather than asked for with a wrapped size. */
static const int32_t ATOMS_MAX = (int32_t)(INT32_MAX / sizeof(t_atom));

/* Bytes of n atoms, 0 <= n <= ATOMS_MAX. */
static long atom_bytes(int32_t n)
{
    return (long)n * (long)sizeof(t_atom);
}

/* Gives the array back and leaves the buffer empty with a null vec. */
static void drop_array(zvbinbuf *x)
{
    if (x->vec)
        t_freebytes(x->vec, atom_bytes(x->natom));
    x->vec = nullptr;
    x->natom = 0;
}

/* The record and a zero-byte array; null if the record itself is refused.
   Owned by the caller until zvbinbuf_free. [any thread] */
zvbinbuf *zvbinbuf_new(void)
{
    zvbinbuf *x = (zvbinbuf *)t_getbytes((long)sizeof(zvbinbuf));
    if (!x)
        return nullptr;
    x->natom = 0;
    x->vec = (t_atom *)t_getbytes(0); /* may be null: see above */
    return x;
}

/* Counterpart of zvbinbuf_new; a null buffer is ignored. [any thread] */
void zvbinbuf_free(zvbinbuf *x)
{
    if (!x)
        return;
    drop_array(x);
    t_freebytes(x, (long)sizeof(zvbinbuf));
}

/* [any thread, one caller at a time per buffer] */
void zvbinbuf_clear(zvbinbuf *x)
{
    if (!x || !x->vec)
        return;
    t_atom *vec = (t_atom *)t_resizebytes((char *)x->vec, atom_bytes(x->natom), 0);
    if (!vec) {
        /* a refused shrink left the old block valid and still sized natom:
           give it back rather than keep a block longer than the contents */
        drop_array(x);
        return;
    }
    x->vec = vec;
    x->natom = 0;
}

/* [any thread, one caller at a time per buffer] */
int zvbinbuf_resize(zvbinbuf *x, int32_t newsize)
{
    assert(newsize >= 0 && "zvbinbuf_resize: negative length");
    if (!x || newsize > ATOMS_MAX)
        return 0;
    t_atom *vec;
    if (x->vec)
        vec = (t_atom *)t_resizebytes((char *)x->vec, atom_bytes(x->natom), atom_bytes(newsize));
    else
        vec = (t_atom *)t_getbytes(atom_bytes(newsize));
    if (!vec)
        return 0; /* the old array stays as it was */
    x->vec = vec;
    x->natom = newsize;
    return 1;
}

/* argv must not point into x's own array, which the resize may move.
   [any thread, one caller at a time per buffer] */
void zvbinbuf_add(zvbinbuf *x, int32_t argc, const t_atom *argv)
{
    assert(argc >= 0 && "zvbinbuf_add: negative count");
    int32_t at = x ? x->natom : 0;
    if (!x || argc > ATOMS_MAX - at || !zvbinbuf_resize(x, at + argc)) {
        /* the console text of a refused append, kept word for word as users and
           tests match it, although no function of the name it gives exists */
        object_error(nullptr, "binbuf_addmessage: out of space");
        return;
    }
    if (argc > 0)
        memcpy(x->vec + at, argv, (size_t)argc * sizeof(t_atom));
}

int32_t zvbinbuf_getnatom(const zvbinbuf *x)
{
    return x ? x->natom : 0;
}

t_atom *zvbinbuf_getvec(const zvbinbuf *x)
{
    return x ? x->vec : nullptr;
}

/* ---- tokenizer ---------------------------------------------------------- */

/* The tokenizer splits words at the message syntax's white space, which a vertical tab
   or a form feed is not part of, and at "," and ";". */
static bool is_delimiter(char c)
{
    return zvwire_is_message_space((unsigned char)c) || c == ',' || c == ';';
}

int zvbinbuf_is_number(const char *text, size_t size)
{
    return zvwire_is_number(text, size);
}

static void set_tag(t_atom *a, short type)
{
    a->a_type = type;
    a->a_w.w_long = 0;
}

static void set_float(t_atom *a, double f)
{
    a->a_type = A_FLOAT;
    a->a_w.w_float = f;
}

static void set_symbol(t_atom *a, t_symbol *s)
{
    a->a_type = A_SYM;
    a->a_w.w_sym = s;
}

/* Reads one word starting at *pp (a byte that is no delimiter), advances *pp
   past it and writes its atom. A backslash makes the next byte part of the
   word whatever it is, and is itself dropped unless it is the escaped byte.
   A word with a backslash in it, escaping or escaped, is never a number; any
   other is one when its bytes are. */
static void read_word(const char **pp, const char *end, t_atom *out)
{
    char word[TEXT_WORD_MAX + 1];
    size_t len = 0;
    bool backslash = false; /* a backslash was read for the word */
    bool escaped = false;   /* the byte before was an escaping backslash */
    bool dollar = false;    /* an unescaped "$" stood before a digit */
    const char *p = *pp;
    for (;;) {
        char c = *p++;
        word[len] = c;
        if (c == '\\')
            backslash = true;
        if (c == '$' && !escaped && p < end && zvwire_is_digit(*p))
            dollar = true;
        bool escaping = c == '\\' && !escaped;
        if (!escaping)
            len++; /* an escaping backslash is overwritten by the next byte */
        if (p == end || len == TEXT_WORD_MAX)
            break;
        escaped = escaping;
        if (!escaping && is_delimiter(*p))
            break; /* the delimiter is left for the caller */
    }
    *pp = p;
    word[len] = 0;
    if (!backslash && zvwire_is_number(word, len))
        set_float(out, atof(word));
    else if (dollar)
        set_float(out, 0);
    else
        set_symbol(out, gensym(word));
}

/* Leaves x exactly count atoms long after the tokenizer filled its first count
   places. Should the allocator refuse that final shrink, the atoms move to a
   fresh block of the exact size; if that too is refused the buffer is emptied,
   since a block longer than its contents would break every later free. */
static void text_settle(zvbinbuf *x, int32_t count)
{
    if (zvbinbuf_resize(x, count))
        return;
    t_atom *vec = (t_atom *)t_getbytes(atom_bytes(count));
    if (vec && count > 0)
        memcpy(vec, x->vec, (size_t)count * sizeof(t_atom));
    drop_array(x);
    if (vec) {
        x->vec = vec;
        x->natom = count;
    }
}

/* Skips white space and reads the next atom of the text into *a; false at its end. */
static bool next_atom(const char **pp, const char *end, t_atom *a)
{
    const char *p = *pp;
    while (p < end && zvwire_is_message_space((unsigned char)*p))
        p++;
    if (p == end) {
        *pp = p;
        return false;
    }
    if (*p == ';') {
        set_tag(a, A_SEMI);
        p++;
    } else if (*p == ',') {
        set_tag(a, A_COMMA);
        p++;
    } else {
        read_word(&p, end, a);
    }
    *pp = p;
    return true;
}

/* Reads exactly size bytes of text (no terminating zero needed) and never one
   beyond. Allocates only for the clear, the first 16 atoms, each doubling and
   the final exact size; a refused growth keeps the atoms made so far and
   ignores the rest of the text. Posts nothing.
   [any thread, one caller at a time per buffer] */
void zvbinbuf_text(zvbinbuf *x, const char *text, size_t size)
{
    zvbinbuf_clear(x);
    if (!zvbinbuf_resize(x, TEXT_FIRST_CAPACITY))
        return;
    int32_t capacity = TEXT_FIRST_CAPACITY; /* the buffer's length from here on */
    int32_t count = 0;                      /* atoms written */
    const char *p = text;
    const char *end = text + size;
    while (next_atom(&p, end, x->vec + count)) {
        if (++count == capacity) {
            if (!zvbinbuf_resize(x, 2 * capacity))
                break;
            capacity *= 2;
        }
    }
    text_settle(x, count);
}

int32_t zvbinbuf_text_into(const char *text, size_t size, t_atom *out, int32_t max)
{
    int32_t count = 0;
    const char *p = text;
    const char *end = text + size;
    t_atom a;
    while (next_atom(&p, end, &a)) {
        if (count == max)
            return -1;
        out[count++] = a;
    }
    return count;
}
