/* ASCII frames: lines composed with the number text straight into the caller's span, and
   sample words converted where they lie in the caller's span, a plain number in the same
   pass that finds its end. */
#include "zvwire_ascii.h"

#include "zvwire_syntax.h"

/* Lines of channel c->next from c->position on, as many as the room holds. */
static char *put_lines(zvwire_composer *c, char *p, const char *end, int style)
{
    const float *v = c->samples + c->next * ZVWIRE_BLOCK;
    int32_t k = c->position;
    for (; k < ZVWIRE_BLOCK && (size_t)(end - p) >= ZVWIRE_ASCII_LINE_MAX; k++) {
        if (k < c->valid)
            p += zvtext_put_g(p, (double)v[k], style);
        else
            *p++ = '0'; /* a filling zero */
        *p++ = '\n';
    }
    c->position = k;
    return p;
}

size_t zvwire_ascii_compose(zvwire_composer *c, char *out, size_t room, int style)
{
    char *p = out;
    const char *end = out + room;
    for (;;) {
        if (c->next < 0) { /* the opening, with the lone 0 of a frame without channels */
            if (end - p < 4)
                break;
            *p++ = ';';
            *p++ = '\n';
            if (c->channels == 0) {
                *p++ = '0';
                *p++ = '\n';
            }
            c->next = 0;
        } else if (c->next < c->channels) {
            p = put_lines(c, p, end, style);
            if (c->position < ZVWIRE_BLOCK)
                break; /* out of room inside the channel */
            c->position = 0;
            c->next++;
        } else if (c->next == c->channels && end - p >= 2) {
            *p++ = ';';
            *p++ = '\n';
            c->next++;
        } else {
            break; /* complete, or no room for the closing */
        }
    }
    return (size_t)(p - out);
}

/* The engine libraries' reading of a whole word: plain decimals and infinities and NaNs. */
static int engine_value(const char *word, size_t n, float *out)
{
    return zvtext_scan_plain_f(word, n, out) || zvtext_scan_special_f(word, n, out);
}

int zvwire_ascii_word(zvwire_samples *s, const char *word, size_t n, enum zvwire_words rule,
                      int c_numeric)
{
    float f;
    int ok;
    if (rule == ZVWIRE_WORDS_OBJECT)
        ok = zvtext_scan_f(word, n < ZVWIRE_SAMPLE_WORD_MAX ? n : ZVWIRE_SAMPLE_WORD_MAX, &f,
                           c_numeric);
    else
        ok = engine_value(word, n, &f);
    if (ok)
        zvwire_place(s, f);
    return ok;
}

size_t zvwire_ascii_take(zvwire_samples *s, const char *text, size_t n, enum zvwire_words rule,
                         int c_numeric, enum zvwire_stop *stop)
{
    const char *p = text, *end = text + n;
    const bool object = rule == ZVWIRE_WORDS_OBJECT;
    const bool fast = !object || c_numeric; /* the direct path is the C locale's reading */
    *stop = ZVWIRE_MORE;
    while (p < end) {
        unsigned char c = (unsigned char)*p;
        if (zvwire_isspace(c)) {
            p++;
            continue;
        }
        if (c == ';') {
            p++;
            *stop = ZVWIRE_END;
            break;
        }
        float f;
        size_t len = fast ? zvtext_scan_sample(p, end, &f) : 0;
        if (len > 0 && (!object || len <= ZVWIRE_SAMPLE_WORD_MAX) &&
            zvwire_ends_word((unsigned char)p[len])) {
            zvwire_place(s, f); /* a plain number read in the pass that found its end */
            p += len;
            continue;
        }
        const char *q = p;
        if (object) {
            while (q < end && !zvwire_ends_word((unsigned char)*q))
                q++;
        } else {
            while (q < end && !zvwire_ends_word((unsigned char)*q) && *q != '\\')
                q++;
        }
        if (q == end)
            break; /* the word may go on past the span */
        if (!object && *q == '\\') {
            *stop = ZVWIRE_OTHER;
            break;
        }
        if (!zvwire_ascii_word(s, p, (size_t)(q - p), rule, c_numeric) && !object) {
            *stop = ZVWIRE_BAD;
            break;
        }
        p = q;
    }
    return (size_t)(p - text);
}
