/* The object's frame codec: the wire's frame composers and readers (wire/zvwire_binary,
   wire/zvwire_ascii) on the object's vectors and its stdio streams. The readers take
   whole items and words straight from the stream's buffer (zvio.h's zv_inbuf); what
   the buffer's end cuts, and on a C library that does not show its buffer everything, is
   read here byte by byte across refills. */
#include <assert.h>
#include <limits.h>
#include <stdio.h>

#include "frames.h"
#include "zv_tilde.h"
#include "zvio.h"
#include "zvwire_ascii.h"
#include "zvwire_binary.h"
#include "zvwire_syntax.h"

enum { FRAME_CHUNK = 4096 }; /* bytes composed before each buffered write */

/* The vectors are one channel-major array each way (zv_tilde_dsp64 lays them out so):
   the wire's frames are read into and composed from that. */
static float *channels_at(float **vecs, int32_t n)
{
    if (n <= 0)
        return NULL;
    assert(vecs[n - 1] == vecs[0] + (size_t)(n - 1) * ZVWIRE_BLOCK && "vectors are one array");
    return vecs[0];
}

void zv_tilde_write_frame(zv_tilde *x, FILE *fd, int32_t n)
{
    char chunk[FRAME_CHUNK];
    zvwire_composer c = zvwire_input_frame(channels_at(x->in_vecs, x->n_in_sig), x->n_in_sig, n);
    size_t len;
    if (x->binary) {
        while ((len = zvwire_binary_compose(&c, (unsigned char *)chunk, sizeof chunk)) > 0)
            zv_fwrite(chunk, len, fd);
    } else {
        int style = zvtext_c_numeric();
        while ((len = zvwire_ascii_compose(&c, chunk, sizeof chunk, style)) > 0)
            zv_fwrite(chunk, len, fd);
    }
}

/* Takes what the stream's buffer holds of the frame; the stop as zvwire_binary_take and
   zvwire_ascii_take give it. */
static zvwire_stop take_buffered(zv_tilde *x, FILE *fd, zvwire_samples *s, int c_numeric)
{
    size_t n;
    const unsigned char *p = zv_inbuf(fd, &n);
    zvwire_stop stop = ZVWIRE_MORE;
    if (n == 0)
        return stop;
    size_t taken =
        x->binary ? zvwire_binary_take(s, p, n, &stop)
                  : zvwire_ascii_take(s, (const char *)p, n, ZVWIRE_WORDS_OBJECT, c_numeric, &stop);
    zv_inbuf_take(fd, taken);
    return stop;
}

/* Reads a binary output frame up to its closing semicolon; 0 when the stream failed. Float
   and semicolon items the buffer does not hold whole are read here; any other byte goes
   back to the stream for the item reader, which skips strays and reads symbols. */
static int read_frame_binary(zv_tilde *x, FILE *fd, zvwire_samples *s)
{
    t_atom a;
    for (;;) {
        if (take_buffered(x, fd, s, 0) == ZVWIRE_END)
            return 1;
        int c = zv_getc(fd);
        if (c == ZVWIRE_ITEM_FLOAT) {
            float f;
            if (!zv_getfloat(fd, &f))
                return 0; /* a float item cut short */
            zvwire_place(s, f);
            continue;
        }
        if (c == ZVWIRE_ITEM_SEMI)
            return 1;
        if (c == EOF)
            return 0;
        ungetc(c, fd); /* one byte just read always goes back */
        if (!zv_tilde_getatom(&a, fd))
            return 0;
        if (a.a_type == A_SEMI)
            return 1;
        if (a.a_type == A_SYM)
            object_error((t_object *)x, "zv~: subprocess returned malformed audio");
        else
            zvwire_place(s, (float)a.a_w.w_float);
    }
}

/* Reads an ASCII output frame up to its closing ';'; 0 when the stream failed. A word the
   buffer cuts is gathered here byte by byte, its first ZVWIRE_SAMPLE_WORD_MAX characters
   kept. */
static int read_frame_ascii(zv_tilde *x, FILE *fd, zvwire_samples *s)
{
    char word[ZVWIRE_SAMPLE_WORD_MAX];
    size_t n = 0;
    int c_numeric = zvtext_c_numeric();
    for (;;) {
        if (n == 0 && take_buffered(x, fd, s, c_numeric) == ZVWIRE_END)
            return 1;
        int c = zv_getc(fd);
        if (c == EOF)
            return 0;
        if (!zvwire_isspace(c) && c != ';') {
            if (n < sizeof word)
                word[n++] = (char)c;
            continue;
        }
        if (n > 0) {
            zvwire_ascii_word(s, word, n, ZVWIRE_WORDS_OBJECT, c_numeric);
            n = 0;
        }
        if (c == ';')
            return 1;
    }
}

int zv_tilde_read_frame(zv_tilde *x, FILE *fd, frame_pos *at)
{
    zvwire_samples s = zvwire_samples_for(channels_at(x->out_vecs, x->n_out_sig), x->n_out_sig);
    int ended = x->binary ? read_frame_binary(x, fd, &s) : read_frame_ascii(x, fd, &s);
    int64_t channel = s.count / ZVWIRE_BLOCK;
    at->channel = channel < INT32_MAX ? (int32_t)channel : INT32_MAX;
    at->position = (int32_t)(s.count % ZVWIRE_BLOCK);
    return ended;
}
