/* The engine side of the zv~ stream: the command line an engine receives, its atoms and
   messages, and the reader and writer of its standard input and output in both encodings.
   Depends on the C++ standard library only and compiles as C++17 or later; take this header
   and its sources, with the wire the object is built with (wire/: its constants, text
   syntax, number text and frame codecs), or the installed library, to write an engine. */
#ifndef ZVENGINE_H
#define ZVENGINE_H

#include <stdio.h>

#include "zvwire.h" /* the wire's constants, installed beside this header: kBlockSize is one */

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace zve {

/* Samples per channel in every frame, whatever the host's block size. */
constexpr int kBlockSize = ZVWIRE_BLOCK;

/* How both directions of the stream are encoded; "-extraflags b" or "-extraflags a". */
enum class Encoding { binary, ascii };

/* One word of a message: a number or a symbol. */
struct Atom {
    enum Type { Float, Symbol } type = Float;
    double f = 0;  /* the value of a Float */
    std::string s; /* the name of a Symbol */

    static Atom number(double v) { return Atom{Float, v, {}}; }
    /* Integers of every width become the nearest double, so number(3), number(3L) and
       number(size_t(3)) all choose this one and none is ambiguous. */
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    static Atom number(I v)
    {
        return number(static_cast<double>(v));
    }
    static Atom symbol(std::string name) { return Atom{Symbol, 0, std::move(name)}; }
    bool is_float() const { return type == Float; }
    bool is_symbol() const { return type == Symbol; }
    /* Floats compare by value, symbols by name. */
    bool operator==(const Atom &o) const
    {
        return type == o.type && (type == Float ? f == o.f : s == o.s);
    }
};

/* A message never travels empty: its first atom is the selector (or a float for a list). */
using Message = std::vector<Atom>;

/* Readable text of a message, words joined by spaces, for logs and test failures. */
std::string to_text(const Message &m);

/* A message of a selector and the words of a text split at its spaces, each word a
   symbol: a reason given in words, so that no '_' stands for its spaces in ASCII. */
Message words(const std::string &selector, const std::string &text);

/* What the command line says. Defaults apply to options it leaves out. */
struct Options {
    Encoding encoding = Encoding::binary;
    int in_channels = 2;            /* channels of every input frame */
    int out_channels = 2;           /* channels of every output frame */
    double sample_rate = 48000;     /* Hz; 0 when the host has none */
    std::string schedlib;           /* scheduler library path, without its extension */
    std::string path;               /* the "-path" value (the object sends "."); empty if absent */
    std::vector<std::string> extra; /* the words after the options, in order */
};

/* The most channels an engine accepts in one direction. */
constexpr int kMaxChannels = 4096;

/* Longest symbol or word a Stream reads; a longer one makes the stream malformed. */
constexpr size_t kMaxWordBytes = size_t(1) << 20;

/* Reads the vector the object starts an engine with: argv[0], then "-schedlib P",
   "-extraflags b|a", "-path P", "-inchannels N", "-outchannels N", "-r SR", then extra
   words. Options may come in any order, each once: the first word that is not an option
   not yet seen starts the extra words, so an extra word may repeat an option's name.
   The words are taken through command_line, so every text in o is UTF-8.
   false with err set on a missing or bad value; o may then be partly filled. */
bool parse_args(int argc, char **argv, Options &o, std::string &err);

/* The program's words in UTF-8, as the object sent them. On Windows the argv main gets
   is in the ANSI code page, which loses what it cannot hold (a folder "Łukasz", a word
   in Japanese): when argv is that one, the words are read again from the system's wide
   command line, split as the C runtime splits it. Any other argv, and every argv
   elsewhere, is taken as it is. */
std::vector<std::string> command_line(int argc, char **argv);

/* Puts standard input and output into untranslated mode (Windows); elsewhere nothing.
   Call it before the first read or write of either. */
void set_binary_stdio();

/* The engine's end of the stream: reads one block of the object's stream at a time and
   writes the answers. The streams stay the caller's (the Stream never closes them) and
   must outlive it; one thread uses a Stream. It takes its input by the block into a
   buffer of its own, from in's descriptor (one read takes what has arrived, so it never
   waits for more than the object has sent) or, for a stream without one, with fread:
   read nothing from in yourself while the Stream reads it. */
class Stream {
  public:
    Stream(FILE *in, FILE *out, Encoding e, int in_channels, int out_channels);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    /* Reads the messages forwarded in front of the next input frame (replacing the
       contents of messages) and the frame's audio into in: 64 floats per input channel,
       channel-major. A frame that ends early (a priming frame carries a single 0) is
       filled up with zeros, values beyond the channels are dropped; with 0 input
       channels in may be null. false at the end of the input or on a malformed stream,
       and, with a line on stderr, before write_opening: the object may send nothing
       until it has read the opening section. */
    bool read_block(std::vector<Message> &messages, float *in);
    /* After read_block gave false: true when the stream was malformed (a symbol or a
       word that is no number inside a frame, an over-long symbol) rather than ended. */
    bool malformed() const;

    /* Writes the opening message section, the first thing the object reads: exactly once,
       before the first write_block (empty messages are skipped: they would end the section
       early). false when the
       write or the flush failed (the reader has gone), or, with a line on stderr, when the
       opening section was already written. */
    bool write_opening(const std::vector<Message> &msgs);
    /* Writes the answer to one input frame: the output frame (64 samples per output
       channel, channel-major; with 0 output channels out may be null) and its message
       section, in one write, flushed. Answer every frame read_block gave, priming frames
       included. false when the write or the flush failed, or, with a line on stderr, when
       no opening section was written yet. */
    bool write_block(const float *out, const std::vector<Message> &msgs);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zve

#endif
