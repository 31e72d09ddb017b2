/* The object's frame codec: input frames written and output frames read, in both
   encodings, straight between the stream's buffer and the object's vectors. */
#include <stdio.h>
#include <string.h>

#include "frames.h"
#include "zv_tilde.h"
#include "zvio.h"
#include "zvtext.h"

/* The frame writers compose the stream's bytes in a local buffer and hand them
   to the stream in few buffered writes: the same bytes as item by item. */
enum {
    FRAME_ITEM_FLOAT = 1,                 /* the binary item codes of the stream */
    FRAME_ITEM_SEMI = 4,
    FRAME_FLOAT_ITEM = 5,                 /* bytes of one float item */
    FRAME_CHANNEL = FRAME_FLOAT_ITEM * ZV_BLOCK, /* bytes of one channel's float items */
    FRAME_CHUNK = 4096,                   /* bytes composed before each write */
    ASCII_LINE_MAX = ZVTEXT_G_MAX + 1     /* one "%g\n" sample line */
};

static unsigned char *put_float_item(unsigned char *p, float f)
{
    p[0] = FRAME_ITEM_FLOAT;
    memcpy(p + 1, &f, 4); /* native byte order */
    return p + FRAME_FLOAT_ITEM;
}

static void write_frame_binary(zv_tilde *x, FILE *fd, int32_t n)
{
    unsigned char chunk[FRAME_CHUNK];
    unsigned char *p = chunk;
    *p++ = FRAME_ITEM_SEMI;
    if (x->n_in_sig == 0)
        p = put_float_item(p, 0);
    for (int32_t i = 0; i < x->n_in_sig; i++) {
        if (p + FRAME_CHANNEL + 1 > chunk + FRAME_CHUNK) { /* room for a channel? */
            zv_fwrite(chunk, (size_t)(p - chunk), fd);
            p = chunk;
        }
        const float *v = x->in_vecs[i];
        for (int32_t k = 0; k < n; k++)
            p = put_float_item(p, v[k]);
        for (int32_t k = n; k < ZV_BLOCK; k++)
            p = put_float_item(p, 0);
    }
    *p++ = FRAME_ITEM_SEMI;
    zv_fwrite(chunk, (size_t)(p - chunk), fd);
}

static void write_frame_ascii(zv_tilde *x, FILE *fd, int32_t n)
{
    char chunk[FRAME_CHUNK];
    char *p = chunk;
    int c_numeric = zvtext_c_numeric();
    memcpy(p, ";\n", 2);
    p += 2;
    if (x->n_in_sig == 0) {
        memcpy(p, "0\n", 2);
        p += 2;
    }
    for (int32_t i = 0; i < x->n_in_sig; i++) {
        const float *v = x->in_vecs[i];
        for (int32_t k = 0; k < ZV_BLOCK; k++) {
            if (p + ASCII_LINE_MAX > chunk + FRAME_CHUNK) { /* room for a line? */
                zv_fwrite(chunk, (size_t)(p - chunk), fd);
                p = chunk;
            }
            if (k < n) {
                p += zvtext_put_g(p, (double)v[k], c_numeric);
            } else {
                *p++ = '0'; /* a filling zero */
            }
            *p++ = '\n';
        }
    }
    if (p + 2 > chunk + FRAME_CHUNK) {
        zv_fwrite(chunk, (size_t)(p - chunk), fd);
        p = chunk;
    }
    memcpy(p, ";\n", 2);
    p += 2;
    zv_fwrite(chunk, (size_t)(p - chunk), fd);
}

static void place_sample(zv_tilde *x, frame_pos *at, float f)
{
    if (at->channel < x->n_out_sig)
        x->out_vecs[at->channel][at->position] = f;
    if (++at->position == ZV_BLOCK) {
        at->position = 0;
        at->channel++;
    }
}

/* Takes the float items and the closing semicolon that lie whole in the stream's
   buffer; 1 when the frame ended there, 0 when the next item is for the byte reader
   (an item cut by the buffer's end, another code byte, or an empty buffer). */
static int take_buffered_items(zv_tilde *x, FILE *fd, frame_pos *at)
{
    size_t n;
    const unsigned char *p = zv_inbuf(fd, &n), *start = p;
    int ended = 0;
    for (; n >= FRAME_FLOAT_ITEM && p[0] == FRAME_ITEM_FLOAT; p += FRAME_FLOAT_ITEM, n -= FRAME_FLOAT_ITEM) {
        float f;
        memcpy(&f, p + 1, 4); /* native byte order */
        place_sample(x, at, f);
    }
    if (n >= 1 && p[0] == FRAME_ITEM_SEMI) {
        p++;
        ended = 1;
    }
    zv_inbuf_take(fd, (size_t)(p - start));
    return ended;
}

/* Reads an output frame up to its closing semicolon; 0 when the stream failed.
   Float and semicolon items are read here, whole from the stream's buffer where
   they lie in it, else byte by byte; any other byte goes back to the stream for
   the item reader, which skips strays and reads symbols. */
static int read_frame_binary(zv_tilde *x, FILE *fd, frame_pos *at)
{
    t_atom a;
    for (;;) {
        if (take_buffered_items(x, fd, at))
            return 1;
        int c = zv_getc(fd);
        if (c == FRAME_ITEM_FLOAT) {
            unsigned char bytes[4];
            for (int i = 0; i < 4; i++) {
                int b = zv_getc(fd);
                if (b == EOF)
                    return 0; /* a float item cut short */
                bytes[i] = (unsigned char)b;
            }
            float f;
            memcpy(&f, bytes, 4); /* native byte order */
            place_sample(x, at, f);
            continue;
        }
        if (c == FRAME_ITEM_SEMI)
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
            place_sample(x, at, (float)a.a_w.w_float);
    }
}

enum { ASCII_SAMPLE_WORD = 80 }; /* a sample word is read by its first 79 characters */

/* Converts one sample word (n bytes, the longer ones cut to 79 as the byte reader
   keeps them) and places it, unless it is no number. */
static void place_word(zv_tilde *x, frame_pos *at, const char *word, size_t n, int c_numeric)
{
    if (n > ASCII_SAMPLE_WORD - 1)
        n = ASCII_SAMPLE_WORD - 1;
    float f;
    if (zvtext_scan_f(word, n, &f, c_numeric))
        place_sample(x, at, f);
}

/* The characters that end a sample word: white space and ';'. A table: the word
   scan looks at every character of the output frame. */
struct word_ends {
    bool at[256];
    constexpr word_ends() : at()
    {
        for (int c = 0; c < 256; c++)
            at[c] = c == ' ' || (c >= '\t' && c <= '\r') || c == ';';
    }
};
static constexpr word_ends ends_word;

/* Takes the sample words that lie whole in the stream's buffer, each with the
   character that ends it, and the closing ';'; 1 when the frame ended there, 0 when
   the next word is for the byte reader (cut by the buffer's end, or an empty buffer). */
static int take_buffered_words(zv_tilde *x, FILE *fd, frame_pos *at, int c_numeric)
{
    size_t n;
    const unsigned char *p = zv_inbuf(fd, &n), *end = p + n, *start = p;
    int ended = 0;
    while (p < end) {
        if (zv_isspace(*p)) {
            p++;
            continue;
        }
        if (*p == ';') {
            p++;
            ended = 1;
            break;
        }
        float f;
        size_t len = c_numeric ? zvtext_scan_sample((const char *)p, (const char *)end, &f) : 0;
        if (len > 0 && len < ASCII_SAMPLE_WORD && ends_word.at[p[len]]) {
            place_sample(x, at, f); /* a plain number read in the pass that found its end */
            p += len;
            continue;
        }
        const unsigned char *q = p;
        while (q < end && !ends_word.at[*q])
            q++;
        if (q == end)
            break; /* the word may go on past the buffer */
        place_word(x, at, (const char *)p, (size_t)(q - p), c_numeric);
        p = q;
    }
    zv_inbuf_take(fd, (size_t)(p - start));
    return ended;
}

/* Reads an output frame up to its closing ';'; 0 when the stream failed. Words
   lying whole in the stream's buffer are converted there, any other word is
   gathered byte by byte, across refills. */
static int read_frame_ascii(zv_tilde *x, FILE *fd, frame_pos *at)
{
    char word[ASCII_SAMPLE_WORD];
    size_t n = 0;
    int c_numeric = zvtext_c_numeric();
    for (;;) {
        if (n == 0 && take_buffered_words(x, fd, at, c_numeric))
            return 1;
        int c = zv_getc(fd);
        if (c == EOF)
            return 0;
        if (!zv_isspace(c) && c != ';') {
            if (n < ASCII_SAMPLE_WORD - 1)
                word[n++] = (char)c;
            continue;
        }
        if (n > 0) {
            place_word(x, at, word, n, c_numeric);
            n = 0;
        }
        if (c == ';')
            return 1;
    }
}

void zv_tilde_write_frame(zv_tilde *x, FILE *fd, int32_t n)
{
    if (x->binary)
        write_frame_binary(x, fd, n);
    else
        write_frame_ascii(x, fd, n);
}

int zv_tilde_read_frame(zv_tilde *x, FILE *fd, frame_pos *at)
{
    return x->binary ? read_frame_binary(x, fd, at) : read_frame_ascii(x, fd, at);
}
