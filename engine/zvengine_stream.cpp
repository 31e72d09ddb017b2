/* The engine's end of the stream: reads the object's forwarded messages and input frames and
   writes output frames and message sections, in the binary or the ASCII encoding. The
   frames are the wire's frame codecs on the library's own input buffer and output queue. */
#include "zvengine.h"

#include <assert.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>

/* the wire the object is built with, shared by both ends */
#include "zvtext.h"
#include "zvwire_ascii.h"
#include "zvwire_await.h"
#include "zvwire_binary.h"
#include "zvwire_syntax.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zve {

namespace {

/* Bytes of input taken from the stream in one read: a frame of 64 channels, in either
   encoding. */
constexpr size_t kInputBuffer = size_t(1) << 16;

/* What one read of the stream gives: an atom, a semicolon, the end of the input, or
   something no conforming object writes. */
enum class Token { Float, Symbol, Semi, End, Bad };

/* Where a plain run of a word's bytes stops: white space, ';' or a backslash. */
bool breaks_word(char c)
{
    return zvwire_ends_word((unsigned char)c) || c == '\\';
}

/* The value of a whole word, in the C locale whatever the process's locale is; false when
   the word is no number. A value beyond double's range gives what strtod gives for it. */
bool word_value(const char *w, size_t n, double &out)
{
    auto r = std::from_chars(w, w + n, out);
    if (r.ec == std::errc::result_out_of_range && r.ptr == w + n)
        out = strtod(std::string(w, n).c_str(), nullptr);
    else if (r.ec != std::errc() || r.ptr != w + n)
        return false;
    return true;
}

bool word_value(const std::string &w, double &out)
{
    return word_value(w.data(), w.size(), out);
}

/* "%g" of v as the object writes it, without the locale's say in the decimal point.
   Infinities and NaNs are "inf", "-inf", "nan", "-nan" on every platform: the object's
   own come from its C library and differ between runtimes. */
void put_number(std::string &q, double v)
{
    char num[ZVTEXT_G_MAX];
    q.append(num, zvtext_put_g(num, v, ZVTEXT_PORTABLE));
}

void put_float_item(std::string &q, double v)
{
    float f = (float)v;
    char item[ZVWIRE_FLOAT_ITEM_BYTES];
    item[0] = (char)ZVWIRE_ITEM_FLOAT;
    memcpy(item + 1, &f, 4); /* native byte order */
    q.append(item, sizeof item);
}

/* A symbol's name as the object's word reader and tokenizer will take it back: ',' and
   '\' get a backslash, so does a '$' before a digit (else the word would be a dollar
   word) and a name that reads as a number. White space and ';' end the object's words
   before its tokenizer sees a backslash, so they travel as '_'. The empty name is a
   lone backslash, but as the last word that backslash would swallow the closing ';':
   there it is "_" too. */
void put_symbol_text(std::string &q, const std::string &s, bool last)
{
    if (s.empty()) {
        q += last ? "_" : "\\";
        return;
    }
    if (zvwire_is_number(s.data(), s.size()))
        q += '\\';
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (zvwire_isspace((unsigned char)c) || c == ';' || c == '\0')
            c = '_';
        else if (c == ',' || c == '\\' ||
                 (c == '$' && i + 1 < s.size() && zvwire_is_digit(s[i + 1])))
            q += '\\';
        q += c;
    }
}

void put_atom_item(std::string &q, const Atom &a)
{
    if (a.is_float()) {
        put_float_item(q, a.f);
    } else {
        q += (char)ZVWIRE_ITEM_SYMBOL;
        q.append(a.s, 0, a.s.find('\0')); /* a name ends at a zero byte inside it */
        q += '\0';
    }
}

/* The ';' that closes a message or a section. */
void put_close(std::string &q, bool binary)
{
    if (binary)
        q += (char)ZVWIRE_ITEM_SEMI;
    else
        q += ";\n";
}

/* Words are separated by one space; the message's ';' follows the last one directly. */
void put_atom_text(std::string &q, const Atom &a, bool first, bool last)
{
    if (!first)
        q += ' ';
    if (a.is_float())
        put_number(q, a.f);
    else
        put_symbol_text(q, a.s, last);
}

} // namespace

struct Stream::Impl {
    FILE *in;
    FILE *out;
    Encoding enc;
    int nin, nout;
    bool bad = false;    /* the last failed read met a malformed stream */
    bool opened = false; /* the opening section has been written */
    std::string queued;  /* what the current write call sends, in one write */

    /* the input, taken from the stream by the block: text[pos, end) is not read yet */
    std::unique_ptr<char[]> text{new char[kInputBuffer]};
    size_t pos = 0, end = 0;
    bool ended = false; /* the input has ended (or failed): no more reads */
    zvwire_poller poller{0, 0}; /* the next frame is looked for before a read sleeps */

    Impl(FILE *i, FILE *o, Encoding e, int ni, int no) : in(i), out(o), enc(e), nin(ni), nout(no) {}

    bool fill();
    int next_byte();
    bool skip_space();
    Token next(Atom &a) { return enc == Encoding::binary ? next_item(a) : next_word(a); }
    Token next_item(Atom &a);
    Token next_word(Atom &a);
    Token audio_items(float *dst, size_t want);
    Token audio_words(float *dst, size_t want);
    bool fail(Token t)
    {
        bad = (t == Token::Bad);
        return false;
    }
    void put_frame(const float *samples);
    void put_section(const std::vector<Message> &msgs);
    bool send();
};

/* The next stretch of input into text after what is not read yet (the start of an item
   the last stretch cut, if anything); false at the end of the input or on a read error.
   A stream with a descriptor is read there, taking what has arrived (one read of a pipe
   waits for some bytes, not for a whole buffer); one without (a memory stream) through
   fread, which never waits. */
bool Stream::Impl::fill()
{
    if (ended)
        return false;
    memmove(text.get(), text.get() + pos, end - pos);
    end -= pos;
    pos = 0;
    assert(end < kInputBuffer && "only the start of an item is kept");
    char *to = text.get() + end;
    size_t room = kInputBuffer - end;
    int fd = fileno(in);
    if (fd >= 0)
        zvwire_await(&poller, fd);
    for (;;) {
        long n;
        if (fd < 0)
            n = (long)fread(to, 1, room, in);
        else
#if defined(_WIN32)
            n = _read(fd, to, (unsigned)room);
#else
            n = (long)read(fd, to, room);
#endif
        if (n > 0) {
            end += (size_t)n;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = true;
        return false;
    }
}

/* One byte of the input, EOF at its end. */
int Stream::Impl::next_byte()
{
    if (pos == end && !fill())
        return EOF;
    return (unsigned char)text[pos++];
}

/* Moves past white space, reading on as needed; false when the input ends first. */
bool Stream::Impl::skip_space()
{
    for (;;) {
        while (pos < end && zvwire_isspace((unsigned char)text[pos]))
            pos++;
        if (pos < end)
            return true;
        if (!fill())
            return false;
    }
}

/* One binary item; stray code bytes are skipped. */
Token Stream::Impl::next_item(Atom &a)
{
    for (;;) {
        int c = next_byte();
        if (c == EOF)
            return Token::End;
        if (c == ZVWIRE_ITEM_SEMI)
            return Token::Semi;
        if (c == ZVWIRE_ITEM_FLOAT) {
            unsigned char bytes[4];
            for (unsigned char &b : bytes) {
                int d = next_byte();
                if (d == EOF)
                    return Token::End;
                b = (unsigned char)d;
            }
            float f;
            memcpy(&f, bytes, 4); /* native byte order */
            a.type = Atom::Float;
            a.f = f;
            return Token::Float;
        }
        if (c == ZVWIRE_ITEM_SYMBOL) {
            a.type = Atom::Symbol;
            a.s.clear();
            for (;;) { /* the name by the run up to its zero byte */
                if (pos == end && !fill())
                    return Token::End;
                const char *from = text.get() + pos;
                const char *zero = (const char *)memchr(from, 0, end - pos);
                size_t run = zero ? (size_t)(zero - from) : end - pos;
                if (run > kMaxWordBytes - a.s.size())
                    return Token::Bad;
                a.s.append(from, run);
                pos += run;
                if (zero) {
                    pos++;
                    return Token::Symbol;
                }
            }
        }
    }
}

/* One ASCII word or semicolon. A backslash takes the next byte into the word whatever it
   is (white space and ';' included) and makes the word a symbol; a comma has no meaning
   of its own here. A word may run across any number of stretches of input. */
Token Stream::Impl::next_word(Atom &a)
{
    if (!skip_space())
        return Token::End;
    if (text[pos] == ';') {
        pos++;
        return Token::Semi;
    }
    a.s.clear();
    bool escaped = false;
    for (;;) {
        size_t from = pos; /* a plain run, taken whole */
        while (pos < end && !breaks_word(text[pos]))
            pos++;
        if (pos - from > kMaxWordBytes - a.s.size())
            return Token::Bad;
        a.s.append(text.get() + from, pos - from);
        if (pos == end) {
            if (!fill())
                break; /* the input ends the word */
            continue;
        }
        if (text[pos] != '\\')
            break; /* white space or ';', left for the next read */
        escaped = true;
        pos++;
        if (pos == end && !fill())
            break; /* a trailing backslash is dropped */
        if (a.s.size() == kMaxWordBytes)
            return Token::Bad;
        a.s += text[pos++];
    }
    if (!escaped && zvwire_is_number(a.s.data(), a.s.size()) && word_value(a.s, a.f)) {
        a.type = Atom::Float;
        return Token::Float;
    }
    a.type = Atom::Symbol;
    return Token::Symbol;
}

/* The samples of a binary frame into dst[0..want), zeros after a short frame; Semi when
   the frame closed. The wire's reader takes the float items where they lie in the input;
   a stray byte is skipped here, an item the input's stretch cut is read on after a fill. */
Token Stream::Impl::audio_items(float *dst, size_t want)
{
    zvwire_samples s = zvwire_samples_for(dst, nin);
    for (;;) {
        zvwire_stop stop;
        pos += zvwire_binary_take(&s, (const unsigned char *)text.get() + pos, end - pos, &stop);
        if (stop == ZVWIRE_END)
            break;
        if (stop == ZVWIRE_OTHER) {
            if ((unsigned char)text[pos] == ZVWIRE_ITEM_SYMBOL)
                return Token::Bad;
            pos++; /* a stray code byte */
            continue;
        }
        if (!fill())
            return Token::End;
    }
    if ((size_t)s.count < want)
        std::fill(dst + s.count, dst + want, 0.0f);
    return Token::Semi;
}

/* The samples of an ASCII frame, as audio_items does for binary. The wire's reader converts
   the words that lie whole in the input's stretch where they are; a word with a backslash,
   or one the stretch cuts, goes through next_word. */
Token Stream::Impl::audio_words(float *dst, size_t want)
{
    zvwire_samples s = zvwire_samples_for(dst, nin);
    Atom a;
    for (;;) {
        zvwire_stop stop;
        pos += zvwire_ascii_take(&s, text.get() + pos, end - pos, ZVWIRE_WORDS_ENGINE, 1, &stop);
        if (stop == ZVWIRE_END)
            break;
        if (stop == ZVWIRE_BAD)
            return Token::Bad;
        if (stop == ZVWIRE_MORE && pos == end) {
            if (!fill())
                return Token::End;
            continue;
        }
        Token t = next_word(a);
        if (t != Token::Float && t != Token::Symbol)
            return t;
        if (!zvwire_ascii_word(&s, a.s.data(), a.s.size(), ZVWIRE_WORDS_ENGINE, 1))
            return Token::Bad;
    }
    if ((size_t)s.count < want)
        std::fill(dst + s.count, dst + want, 0.0f);
    return Token::Semi;
}

Stream::Stream(FILE *in, FILE *out, Encoding e, int in_channels, int out_channels)
    : impl_(new Impl(in, out, e, in_channels, out_channels))
{
    assert(in_channels >= 0 && out_channels >= 0 && "channel counts are never negative");
}

Stream::~Stream() = default;

bool Stream::read_block(std::vector<Message> &messages, float *in)
{
    Impl &s = *impl_;
    messages.clear();
    if (!s.opened) {
        /* with -fifo 0 the object writes nothing before it has read the opening
           section: a read would wait until the object's start bound ends the engine */
        fputs("zvengine: read_block before write_opening: the object waits for the opening "
              "message section before it sends a block; nothing read\n",
              stderr);
        return false;
    }

    /* The section: messages closed by ';', itself closed by a ';' that opens it or
       follows another one (the ';' that opens the input frame). */
    Message cur;
    Atom a;
    bool after_semi = true;
    for (;;) {
        Token t = s.next(a);
        if (t == Token::End || t == Token::Bad)
            return s.fail(t);
        if (t != Token::Semi) {
            cur.push_back(std::move(a));
            after_semi = false;
        } else if (after_semi) {
            break;
        } else {
            messages.push_back(std::move(cur));
            cur.clear();
            after_semi = true;
        }
    }

    /* The audio, up to the frame's closing ';'. */
    const size_t want = size_t(kBlockSize) * size_t(s.nin);
    Token t = s.enc == Encoding::binary ? s.audio_items(in, want) : s.audio_words(in, want);
    return t == Token::Semi || s.fail(t);
}

bool Stream::malformed() const
{
    return impl_->bad;
}

/* One output frame onto the queue: nout channels of 64 samples, then the closing ';'. */
void Stream::Impl::put_frame(const float *samples)
{
    std::string &q = queued;
    zvwire_composer c = zvwire_output_frame(samples, nout);
    size_t at = q.size();
    if (enc == Encoding::binary) {
        q.resize(at + (size_t)zvwire_binary_output_bytes(nout));
        q.resize(at + zvwire_binary_compose(&c, (unsigned char *)&q[at], q.size() - at));
    } else {
        q.resize(at + (size_t)zvwire_ascii_output_max(nout)); /* the longest lines, trimmed */
        q.resize(at + zvwire_ascii_compose(&c, &q[at], q.size() - at, ZVTEXT_PORTABLE));
    }
}

/* One message section onto the queue; empty messages are skipped, they would end it. */
void Stream::Impl::put_section(const std::vector<Message> &msgs)
{
    std::string &q = queued;
    const bool binary = enc == Encoding::binary;
    for (const Message &m : msgs) {
        if (m.empty())
            continue;
        for (size_t i = 0; i < m.size(); i++) {
            if (binary)
                put_atom_item(q, m[i]);
            else
                put_atom_text(q, m[i], i == 0, i + 1 == m.size());
        }
        put_close(q, binary);
    }
    put_close(q, binary); /* the empty message that closes the section */
}

/* Everything queued in one write, then a flush; the queue is empty afterwards. */
bool Stream::Impl::send()
{
    bool ok = fwrite(queued.data(), 1, queued.size(), out) == queued.size();
    ok = fflush(out) == 0 && ok;
    queued.clear();
    return ok;
}

bool Stream::write_opening(const std::vector<Message> &msgs)
{
    Impl &s = *impl_;
    if (s.opened) {
        fputs("zvengine: write_opening called twice: the opening message section goes out "
              "once, before the first block; nothing written\n",
              stderr);
        return false;
    }
    s.opened = true;
    s.put_section(msgs);
    return s.send();
}

bool Stream::write_block(const float *out, const std::vector<Message> &msgs)
{
    Impl &s = *impl_;
    if (!s.opened) {
        fputs("zvengine: write_block before write_opening: the object reads the opening "
              "message section before any block; nothing written\n",
              stderr);
        return false;
    }
    s.put_frame(out);
    s.put_section(msgs);
    return s.send();
}

} // namespace zve
