/* The wire's constants: what the object and its engine must agree on, in one place. The
   block, the binary item codes, the bounds the object's readers keep, the scheduler
   library's file names and the byte sizes of frames. Standard C++ only, no code. */
#ifndef ZVWIRE_H
#define ZVWIRE_H

#include <stddef.h>
#include <stdint.h>

/* Samples per channel in every frame, whatever the host's block size. */
constexpr int ZVWIRE_BLOCK = 64;

/* The code bytes that open the binary encoding's items. Any other byte where a code is
   expected is skipped by both readers. */
constexpr unsigned char ZVWIRE_ITEM_FLOAT = 1;  /* then 4 bytes: IEEE single, native byte order */
constexpr unsigned char ZVWIRE_ITEM_SYMBOL = 2; /* then the name's bytes and a zero byte */
constexpr unsigned char ZVWIRE_ITEM_SEMI = 4;   /* closes a message, a section or a frame */
constexpr size_t ZVWIRE_FLOAT_ITEM_BYTES = 5;   /* code byte and value */

/* Bytes of a symbol item's name the object reads, its zero byte included: a name of 4095
   bytes travels, a longer one makes the object's read fail. */
constexpr size_t ZVWIRE_SYMBOL_MAX = 4096;
/* Characters of a message section's ASCII word the object keeps: the character read after
   them is lost, the rest starts a new word. */
constexpr size_t ZVWIRE_SECTION_WORD_MAX = 4095;
/* Characters of an ASCII sample word the object reads; the rest of a longer word is dropped. */
constexpr size_t ZVWIRE_SAMPLE_WORD_MAX = 79;
/* Longest "%g" text of a single-precision sample widened to double ("-1.17549e-38"). */
constexpr size_t ZVWIRE_SAMPLE_TEXT_MAX = 12;
/* Longest line of an ASCII frame: a sample's text and its line feed. */
constexpr size_t ZVWIRE_ASCII_LINE_MAX = ZVWIRE_SAMPLE_TEXT_MAX + 1;

/* The ASCII priming frame: shorter than the input frame with no channels, which has a line
   feed between the 0 and the ';'. The binary priming frame is that input frame. */
constexpr char ZVWIRE_ASCII_PRIMING[] = ";\n0;\n";
constexpr size_t ZVWIRE_ASCII_PRIMING_BYTES = sizeof ZVWIRE_ASCII_PRIMING - 1;

/* The scheduler library is "zvsched" with one of these extensions, looked for in this
   order; the engine is handed its path without one. */
constexpr const char *ZVWIRE_SCHED_EXT = ".m_amd64"; /* the host's own module extension */
constexpr const char *ZVWIRE_SCHED_EXT_DLL = ".dll";
constexpr int ZVWIRE_SCHED_EXT_COUNT = 2;
inline constexpr const char *ZVWIRE_SCHED_EXTENSIONS[ZVWIRE_SCHED_EXT_COUNT] = {
    ZVWIRE_SCHED_EXT, ZVWIRE_SCHED_EXT_DLL};

/* Bytes of one channel in a frame: binary exactly, ASCII at most (every line at its longest). */
constexpr int64_t ZVWIRE_BINARY_CHANNEL_BYTES = (int64_t)ZVWIRE_FLOAT_ITEM_BYTES * ZVWIRE_BLOCK;
constexpr int64_t ZVWIRE_ASCII_CHANNEL_MAX = (int64_t)ZVWIRE_ASCII_LINE_MAX * ZVWIRE_BLOCK;

/* Bytes of the binary input frame of a number of channels: two semicolons around the float
   items, and with no channels the one float 0 between them (the priming frame). */
constexpr int64_t zvwire_binary_input_bytes(int64_t channels)
{
    return channels > 0 ? 2 + ZVWIRE_BINARY_CHANNEL_BYTES * channels
                        : 2 + (int64_t)ZVWIRE_FLOAT_ITEM_BYTES;
}

/* Bytes of a binary output frame: the float items and the closing semicolon. */
constexpr int64_t zvwire_binary_output_bytes(int64_t channels)
{
    return 1 + ZVWIRE_BINARY_CHANNEL_BYTES * (channels > 0 ? channels : 0);
}

/* Most bytes of an ASCII input frame: ";\n", the lines, ";\n"; with no channels "0\n" inside. */
constexpr int64_t zvwire_ascii_input_max(int64_t channels)
{
    return channels > 0 ? 4 + ZVWIRE_ASCII_CHANNEL_MAX * channels : 6;
}

/* Most bytes of an ASCII output frame as the engine libraries write it: the lines and ";\n". */
constexpr int64_t zvwire_ascii_output_max(int64_t channels)
{
    return 2 + ZVWIRE_ASCII_CHANNEL_MAX * (channels > 0 ? channels : 0);
}

#endif
