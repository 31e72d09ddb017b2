/* The engine's end of the stream: reads the object's forwarded messages and input frames and
   writes output frames and message sections, in the binary or the ASCII encoding. */
#include "zvengine.h"

#include <assert.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "zvtext.h" /* the object's own number text, shared by both ends */

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

/* The engine's streams belong to one thread, so the per-call stdio lock is not needed. */
#if defined(_WIN32)
#define ZVE_GETC(f) _getc_nolock(f)
#else
#define ZVE_GETC(f) getc_unlocked(f)
#endif

namespace zve {

namespace {

enum : unsigned char {
    ITEM_FLOAT = 1,  /* then 4 bytes: a single-precision value in native byte order */
    ITEM_SYMBOL = 2, /* then the name's bytes and a zero byte */
    ITEM_SEMI = 4    /* closes a message, a section or a frame */
};

/* Bytes of ASCII input taken from the stream in one read: a frame of 64 channels. */
constexpr size_t kTextBuffer = size_t(1) << 16;

/* What one read of the stream gives: an atom, a semicolon, the end of the input, or
   something no conforming object writes. */
enum class Token { Float, Symbol, Semi, End, Bad };

/* White space of the ASCII text: what isspace accepts in the C locale. */
bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/* Where a plain run of a word's bytes stops: white space, ';' or a backslash. */
bool breaks_word(char c)
{
    return is_space((unsigned char)c) || c == ';' || c == '\\';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* The number syntax both ends share: an optional '-', then digits with an optional point
   and fraction or a point and at least one digit, then optionally e or E, a sign and at
   least one digit. "+1", ".", "-", "1e" and "0x10" are symbols. */
bool is_number(const char *w, size_t n)
{
    size_t i = 0;
    if (i < n && w[i] == '-')
        i++;
    size_t digits = 0;
    while (i < n && is_digit(w[i]))
        i++, digits++;
    if (i < n && w[i] == '.') {
        i++;
        while (i < n && is_digit(w[i]))
            i++, digits++;
    }
    if (digits == 0)
        return false;
    if (i < n && (w[i] == 'e' || w[i] == 'E')) {
        i++;
        if (i < n && (w[i] == '+' || w[i] == '-'))
            i++;
        size_t exp_digits = 0;
        while (i < n && is_digit(w[i]))
            i++, exp_digits++;
        if (exp_digits == 0)
            return false;
    }
    return i == n;
}

bool is_number(const std::string &w)
{
    return is_number(w.data(), w.size());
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

/* A sample word's value, false when it is none: a number word is the float the object's
   own reader makes of it ("%f", correctly rounded, whatever the locale), and "inf" and
   "nan" words are samples too. */
bool sample_value(const char *w, size_t n, float &out)
{
    if (zvtext_scan_plain_f(w, n, &out))
        return true;
    double d;
    if (!word_value(w, n, d))
        return false;
    out = (float)d;
    return true;
}

/* "%g" of v as the object writes it, without the locale's say in the decimal point, into
   out (ZVTEXT_G_MAX bytes); returns the length. Infinities and NaNs keep the texts of the
   C++ library's conversion ("inf", "-inf", "nan", "-nan" on every platform): the object's
   own come from its C library and differ between runtimes. */
size_t number_text(char *out, double v)
{
    if (!std::isfinite(v)) {
        auto r = std::to_chars(out, out + ZVTEXT_G_MAX, v, std::chars_format::general, 6);
        return (size_t)(r.ptr - out);
    }
    return zvtext_put_g(out, v, 1);
}

void put_number(std::string &q, double v)
{
    char num[ZVTEXT_G_MAX];
    q.append(num, number_text(num, v));
}

void put_float_item(std::string &q, double v)
{
    float f = (float)v;
    char item[5];
    item[0] = ITEM_FLOAT;
    memcpy(item + 1, &f, 4);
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
    if (is_number(s))
        q += '\\';
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (is_space((unsigned char)c) || c == ';' || c == '\0')
            c = '_';
        else if (c == ',' || c == '\\' || (c == '$' && i + 1 < s.size() && is_digit(s[i + 1])))
            q += '\\';
        q += c;
    }
}

void put_atom_item(std::string &q, const Atom &a)
{
    if (a.is_float()) {
        put_float_item(q, a.f);
    } else {
        q += (char)ITEM_SYMBOL;
        q.append(a.s, 0, a.s.find('\0')); /* a name ends at a zero byte inside it */
        q += '\0';
    }
}

/* The ';' that closes a message or a section. */
void put_close(std::string &q, bool binary)
{
    if (binary)
        q += (char)ITEM_SEMI;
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

    /* ASCII input, taken from the stream by the block: text[pos, end) is not read yet */
    std::unique_ptr<char[]> text;
    size_t pos = 0, end = 0;
    bool ended = false; /* the input has ended (or failed): no more reads */

    Impl(FILE *i, FILE *o, Encoding e, int ni, int no) : in(i), out(o), enc(e), nin(ni), nout(no)
    {
        if (enc == Encoding::ascii)
            text.reset(new char[kTextBuffer]);
    }

    bool fill();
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

/* The next stretch of ASCII input into text, replacing what was there; false at the end
   of the input or on a read error. A stream with a descriptor is read there, taking what
   has arrived (one read of a pipe waits for some bytes, not for a whole buffer); one
   without (a memory stream) through fread, which never waits. */
bool Stream::Impl::fill()
{
    if (ended)
        return false;
    pos = end = 0;
    int fd = fileno(in);
    for (;;) {
        long n;
        if (fd < 0)
            n = (long)fread(text.get(), 1, kTextBuffer, in);
        else
#if defined(_WIN32)
            n = _read(fd, text.get(), (unsigned)kTextBuffer);
#else
            n = (long)read(fd, text.get(), kTextBuffer);
#endif
        if (n > 0) {
            end = (size_t)n;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = true;
        return false;
    }
}

/* Moves past white space, reading on as needed; false when the input ends first. */
bool Stream::Impl::skip_space()
{
    for (;;) {
        while (pos < end && is_space((unsigned char)text[pos]))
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
        int c = ZVE_GETC(in);
        if (c == EOF)
            return Token::End;
        if (c == ITEM_SEMI)
            return Token::Semi;
        if (c == ITEM_FLOAT) {
            unsigned char bytes[4];
            for (unsigned char &b : bytes) {
                int d = ZVE_GETC(in);
                if (d == EOF)
                    return Token::End;
                b = (unsigned char)d;
            }
            float f;
            memcpy(&f, bytes, 4);
            a.type = Atom::Float;
            a.f = f;
            return Token::Float;
        }
        if (c == ITEM_SYMBOL) {
            a.type = Atom::Symbol;
            a.s.clear();
            for (;;) {
                int d = ZVE_GETC(in);
                if (d == EOF)
                    return Token::End;
                if (d == 0)
                    return Token::Symbol;
                if (a.s.size() == kMaxWordBytes)
                    return Token::Bad;
                a.s += (char)d;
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
    if (!escaped && is_number(a.s) && word_value(a.s, a.f)) {
        a.type = Atom::Float;
        return Token::Float;
    }
    a.type = Atom::Symbol;
    return Token::Symbol;
}

/* The samples of a binary frame into dst[0..want), zeros after a short frame; Semi when
   the frame closed. A loop of its own, not next_item: nearly every byte passes here. */
Token Stream::Impl::audio_items(float *dst, size_t want)
{
    size_t n = 0;
    for (;;) {
        int c = ZVE_GETC(in);
        if (c == ITEM_FLOAT) {
            unsigned char bytes[4];
            for (unsigned char &b : bytes) {
                int d = ZVE_GETC(in);
                if (d == EOF)
                    return Token::End;
                b = (unsigned char)d;
            }
            if (n < want)
                memcpy(&dst[n], bytes, 4);
            n++;
        } else if (c == ITEM_SEMI) {
            break;
        } else if (c == EOF) {
            return Token::End;
        } else if (c == ITEM_SYMBOL) {
            return Token::Bad;
        } /* else a stray code byte, skipped */
    }
    if (n < want)
        std::fill(dst + n, dst + want, 0.0f);
    return Token::Semi;
}

/* The samples of an ASCII frame, as audio_items does for binary. A word that lies whole in
   the current stretch, with no backslash, is converted where it is (a plain number in the
   pass that finds its end); any other goes through next_word. */
Token Stream::Impl::audio_words(float *dst, size_t want)
{
    size_t n = 0;
    Atom a;
    for (;;) {
        if (!skip_space())
            return Token::End;
        if (text[pos] == ';') {
            pos++;
            break;
        }
        float f;
        const char *at = text.get() + pos;
        size_t len = zvtext_scan_sample(at, text.get() + end, &f);
        if (len > 0 && (is_space((unsigned char)at[len]) || at[len] == ';')) {
            pos += len; /* a plain number, read in the pass that found its end */
            if (n < want)
                dst[n] = f;
            n++;
            continue;
        }
        size_t stop = pos;
        while (stop < end && !breaks_word(text[stop]))
            stop++;
        if (stop < end && text[stop] != '\\') {
            if (!sample_value(text.get() + pos, stop - pos, f))
                return Token::Bad;
            pos = stop;
        } else {
            Token t = next_word(a);
            if (t != Token::Float && t != Token::Symbol)
                return t;
            if (!sample_value(a.s.data(), a.s.size(), f))
                return Token::Bad;
        }
        if (n < want)
            dst[n] = f;
        n++;
    }
    if (n < want)
        std::fill(dst + n, dst + want, 0.0f);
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
    const size_t n = size_t(kBlockSize) * size_t(nout);
    std::string &q = queued;
    if (enc == Encoding::binary) {
        size_t at = q.size();
        q.resize(at + 5 * n + 1);
        char *p = &q[at];
        for (size_t i = 0; i < n; i++, p += 5) {
            p[0] = ITEM_FLOAT;
            memcpy(p + 1, &samples[i], 4);
        }
        *p = ITEM_SEMI;
    } else {
        size_t at = q.size();
        q.resize(at + (ZVTEXT_G_MAX + 1) * n + 2); /* the longest lines, trimmed below */
        char *p = &q[at];
        for (size_t i = 0; i < n; i++) {
            p += number_text(p, samples[i]);
            *p++ = '\n';
        }
        p[0] = ';'; /* the section's end; q holds the length, no terminator is needed */
        p[1] = '\n';
        q.resize((size_t)(p + 2 - q.data()));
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
