/* Binary frames: the composer writes float items straight into the caller's span, the
   reader takes them from one as whole items. */
#include "zvwire_binary.h"

#include <string.h>

static unsigned char *put_item(unsigned char *p, float f)
{
    p[0] = ZVWIRE_ITEM_FLOAT;
    memcpy(p + 1, &f, 4); /* native byte order */
    return p + ZVWIRE_FLOAT_ITEM_BYTES;
}

/* The samples of channel c->next from c->position on, as far as the room goes. */
static unsigned char *put_channel(zvwire_composer *c, unsigned char *p, const unsigned char *end)
{
    size_t fit = (size_t)(end - p) / ZVWIRE_FLOAT_ITEM_BYTES;
    int32_t k = c->position;
    int32_t stop = (size_t)(ZVWIRE_BLOCK - k) <= fit ? ZVWIRE_BLOCK : k + (int32_t)fit;
    const float *v = c->samples + c->next * ZVWIRE_BLOCK;
    for (int32_t valid = c->valid < stop ? c->valid : stop; k < valid; k++)
        p = put_item(p, v[k]);
    for (; k < stop; k++)
        p = put_item(p, 0); /* a filling zero */
    c->position = k;
    return p;
}

size_t zvwire_binary_compose(zvwire_composer *c, unsigned char *out, size_t room)
{
    unsigned char *p = out, *end = out + room;
    for (;;) {
        if (c->next < 0) { /* the opening, with the lone 0 of a frame without channels */
            if ((size_t)(end - p) < ZVWIRE_BINARY_COMPOSE_MIN)
                break;
            *p++ = ZVWIRE_ITEM_SEMI;
            if (c->channels == 0)
                p = put_item(p, 0);
            c->next = 0;
        } else if (c->next < c->channels) {
            p = put_channel(c, p, end);
            if (c->position < ZVWIRE_BLOCK)
                break; /* out of room inside the channel */
            c->position = 0;
            c->next++;
        } else if (c->next == c->channels && p < end) {
            *p++ = ZVWIRE_ITEM_SEMI;
            c->next++;
        } else {
            break; /* complete, or no room for the closing */
        }
    }
    return (size_t)(p - out);
}

size_t zvwire_binary_take(zvwire_samples *s, const unsigned char *bytes, size_t n,
                          enum zvwire_stop *stop)
{
    const unsigned char *p = bytes;
    for (; n >= ZVWIRE_FLOAT_ITEM_BYTES && p[0] == ZVWIRE_ITEM_FLOAT;
         p += ZVWIRE_FLOAT_ITEM_BYTES, n -= ZVWIRE_FLOAT_ITEM_BYTES) {
        float f;
        memcpy(&f, p + 1, 4); /* native byte order */
        zvwire_place(s, f);
    }
    if (n > 0 && p[0] == ZVWIRE_ITEM_SEMI) {
        p++;
        *stop = ZVWIRE_END;
    } else if (n == 0 || p[0] == ZVWIRE_ITEM_FLOAT) {
        *stop = ZVWIRE_MORE; /* a float item cut by the span's end, if anything */
    } else {
        *stop = ZVWIRE_OTHER;
    }
    return (size_t)(p - bytes);
}
