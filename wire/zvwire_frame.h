/* A frame's samples, as the frame composers take them and the frame readers place them
   (both encodings: zvwire_binary.h, zvwire_ascii.h), and what a reader's stop means. The
   samples are one channel-major float array, ZVWIRE_BLOCK a channel. Composers and readers
   work on spans of the caller's bytes and say how far they got, so each end keeps its own
   buffers: the object its stdio streams, an engine library a buffer of its own. */
#ifndef ZVWIRE_FRAME_H
#define ZVWIRE_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "zvwire.h"

/* The samples of a frame being read. Samples go to at[0], at[1], ... in the order they
   arrive, channel after channel; a frame may carry more than capacity, and those are
   counted but not stored. */
typedef struct zvwire_samples {
    float *at;        /* room for capacity samples; may be null when capacity is 0 */
    int64_t capacity; /* samples stored at most: ZVWIRE_BLOCK per channel */
    int64_t count;    /* samples of the frame read so far, stored or not */
} zvwire_samples;

/* An empty frame reading into at, for channels channels. */
static inline zvwire_samples zvwire_samples_for(float *at, int64_t channels)
{
    zvwire_samples s;
    s.at = at;
    s.capacity = channels > 0 ? channels * ZVWIRE_BLOCK : 0;
    s.count = 0;
    return s;
}

/* One sample more of the frame. */
static inline void zvwire_place(zvwire_samples *s, float f)
{
    if (s->count < s->capacity)
        s->at[s->count] = f;
    s->count++;
}

/* Why a frame reader stopped. */
enum zvwire_stop {
    ZVWIRE_MORE = 0,  /* every byte taken, or what is left may go on past the span (an item
                         or a word cut by its end): the caller reads on */
    ZVWIRE_END = 1,   /* the frame's closing semicolon was taken */
    ZVWIRE_OTHER = 2, /* the next byte is the caller's to read: a binary code byte other
                         than a float item's (a symbol item or a stray byte), an ASCII word
                         with a backslash under the engine rule */
    ZVWIRE_BAD = 3    /* ASCII, engine rule: the next word is no number; nothing of it taken */
};

/* A frame being composed, piece by piece into spans of the caller's bytes. */
typedef struct zvwire_composer {
    const float *samples; /* channel-major, ZVWIRE_BLOCK a channel; unread without channels */
    int64_t channels;
    int32_t valid;    /* samples of each channel taken from samples; zeros fill it up */
    int64_t next;     /* the next piece: -1 the opening (input frames only), 0 to
                         channels - 1 a channel, channels the closing, then done */
    int32_t position; /* the next sample of channel next, when the room ran out in it */
} zvwire_composer;

/* The input frame the object sends for a block: semicolon, each channel's first valid
   samples and zeros up to ZVWIRE_BLOCK, semicolon; with no channels a single 0 between the
   semicolons. valid is 0 to ZVWIRE_BLOCK. */
static inline zvwire_composer zvwire_input_frame(const float *samples, int64_t channels,
                                                 int32_t valid)
{
    zvwire_composer c;
    c.samples = samples;
    c.channels = channels > 0 ? channels : 0;
    c.valid = valid < 0 ? 0 : valid > ZVWIRE_BLOCK ? ZVWIRE_BLOCK : valid;
    c.next = -1;
    c.position = 0;
    return c;
}

/* The output frame an engine answers with: every channel's ZVWIRE_BLOCK samples, then the
   closing semicolon. */
static inline zvwire_composer zvwire_output_frame(const float *samples, int64_t channels)
{
    zvwire_composer c;
    c.samples = samples;
    c.channels = channels > 0 ? channels : 0;
    c.valid = ZVWIRE_BLOCK;
    c.next = 0;
    c.position = 0;
    return c;
}

/* 1 once every byte of the frame has been composed. */
static inline int zvwire_composed(const zvwire_composer *c)
{
    return c->next > c->channels;
}

#endif
