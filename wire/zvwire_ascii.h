/* ASCII frames: the input and output frames composed from a channel-major float array as
   lines of number text, and the sample words of a frame read into one, a span at a time,
   by the object's rule or by the engine libraries'. */
#ifndef ZVWIRE_ASCII_H
#define ZVWIRE_ASCII_H

#include <stddef.h>

#include "zvtext.h"
#include "zvwire_frame.h"

/* Room a compose call needs at least: one line at its longest. */
constexpr size_t ZVWIRE_ASCII_COMPOSE_MIN = ZVWIRE_ASCII_LINE_MAX;

/* Composes the frame on into out[0, room), room at least ZVWIRE_ASCII_COMPOSE_MIN, as far as
   whole lines fit; returns the bytes written, 0 once the frame is complete (zvwire_composed).
   Calls one after the other give the frame's bytes in order. Every sample is one line of
   zvtext_put_g's text in the given style (ZVTEXT_LOCALE, ZVTEXT_C, ZVTEXT_PORTABLE), every
   filling zero of an input frame the line "0". A caller with room for the whole frame
   (zvwire_ascii_input_max, zvwire_ascii_output_max) makes one call. [any thread] */
size_t zvwire_ascii_compose(zvwire_composer *c, char *out, size_t room, int style);

/* How a frame's sample words are read. */
enum zvwire_words {
    /* The object's: a word ends at white space or ';'; its first ZVWIRE_SAMPLE_WORD_MAX
       characters are read as sscanf "%f" reads them (zvtext_scan_f), and a word that is no
       number is dropped: it takes no place. */
    ZVWIRE_WORDS_OBJECT,
    /* The engine libraries': a word ends at white space or ';', a backslash takes the next
       character into it; the whole word is read in the C locale whatever the process's,
       plain decimal words (zvtext_scan_plain_f) and infinities and NaNs; a word that is no
       number makes the stream malformed. */
    ZVWIRE_WORDS_ENGINE
};

/* Reads text[0, n) as the inside of an ASCII frame: the sample words that lie whole in it,
   each with the character that ends it, are placed into s, and a ';' closes the frame.
   c_numeric is zvtext_c_numeric() for the object's rule (0 leaves every word to the C
   library) and is not looked at for the engine's. Returns the bytes taken; *stop says why
   it stopped there: ZVWIRE_END after the closing ';', ZVWIRE_MORE when every byte was
   taken or what is left is a word the span's end may cut, and, by the engine's rule,
   ZVWIRE_OTHER before a word with a backslash and ZVWIRE_BAD before a word that is no
   number. [any thread] */
size_t zvwire_ascii_take(zvwire_samples *s, const char *text, size_t n, enum zvwire_words rule,
                         int c_numeric, enum zvwire_stop *stop);

/* One sample word of n bytes that the caller gathered itself (white space and ';' ended
   it; by the engine's rule its escapes are undone), read by the rule: 1 with the sample
   placed, 0 when it is no number (nothing placed). [any thread] */
int zvwire_ascii_word(zvwire_samples *s, const char *word, size_t n, enum zvwire_words rule,
                      int c_numeric);

#endif
