/* Binary frames: the input and output frames composed from a channel-major float array,
   and the float items and closing semicolon of a frame read into one, a span at a time. */
#ifndef ZVWIRE_BINARY_H
#define ZVWIRE_BINARY_H

#include <stddef.h>

#include "zvwire_frame.h"

/* Room a compose call needs at least: the opening of a frame with no channels (a
   semicolon and a float item) is the largest piece that is never split. */
constexpr size_t ZVWIRE_BINARY_COMPOSE_MIN = 1 + ZVWIRE_FLOAT_ITEM_BYTES;

/* Composes the frame on into out[0, room), room at least ZVWIRE_BINARY_COMPOSE_MIN, as far
   as it fits; returns the bytes written, 0 once the frame is complete (zvwire_composed).
   Calls one after the other give the frame's bytes in order, the same bytes whatever the
   room: a caller with room for the whole frame (zvwire_binary_input_bytes,
   zvwire_binary_output_bytes; that may be less than the minimum) makes one call.
   [any thread] */
size_t zvwire_binary_compose(zvwire_composer *c, unsigned char *out, size_t room);

/* Reads bytes[0, n) as the inside of a frame: float items are placed into s, a semicolon
   item closes the frame. Returns the bytes taken; *stop says why it stopped there:
   ZVWIRE_END after the closing semicolon, ZVWIRE_MORE when every byte was taken or only
   the start of a float item is left, ZVWIRE_OTHER before a code byte that is neither (a
   symbol item, a stray byte), which is the caller's. [any thread] */
size_t zvwire_binary_take(zvwire_samples *s, const unsigned char *bytes, size_t n,
                          enum zvwire_stop *stop);

#endif
