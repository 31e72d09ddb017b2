/* The wire: the table of test vectors (tests/wire/vectors.txt) against every C++ end that
   meets a line of it (the object's item routines, forwarding, section reader and frame
   codec; the engine library's Stream; the wire's syntax and sample words), and the wire's
   frame composers and readers on spans cut at many places. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "floatbits.h"
#include "frames.h"
#include "zvengine.h"
#include "zvobject.h"
#include "zvwire_ascii.h"
#include "zvwire_binary.h"
#include "zvwire_syntax.h"

using namespace zvtest;

namespace {

/* ---- the table ------------------------------------------------------------ */

/* One token of a line: a word, a quoted text, "|", "(" or ")" with its repeat count. */
struct Token {
    enum Kind { Word, Text, Bar, Open, Close } kind;
    std::string text;
    long repeat = 1; /* of a Text or a Close */
};

/* An atom as the table writes it. */
struct Item {
    enum Kind { Number, Symbol, Semi, Comma } kind;
    double value = 0;
    std::string name;
};

Item number_item(double v)
{
    return Item{Item::Number, v, {}};
}

Item symbol_item(const std::string &name)
{
    return Item{Item::Symbol, 0, name};
}

Item mark(Item::Kind k) /* a semicolon or a comma */
{
    return Item{k, 0, {}};
}

struct Vector {
    int line = 0;
    std::string direction, encoding, unit, use;
    std::string bytes;
    std::vector<Item> messages; /* item, block, section: atoms; ";" closes a message */
    int channels = 0, valid = ZVWIRE_BLOCK;
    std::vector<float> samples; /* block, frame, sample */
    std::string result;         /* "", "end", "malformed", "number", "symbol", "none" */

    bool binary() const { return encoding == "binary"; }
    bool writes() const { return use.find('w') != std::string::npos; }
    bool reads() const { return use.find('r') != std::string::npos; }
    bool to_engine() const { return direction != "from-engine"; }
    bool from_engine() const { return direction != "to-engine"; }
    std::string where() const { return "vectors.txt line " + std::to_string(line); }
};

long repeat_after(const std::string &s, size_t *i)
{
    if (*i + 1 < s.size() && s[*i] == '*' && isdigit((unsigned char)s[*i + 1])) {
        char *end;
        long n = strtol(s.c_str() + *i + 1, &end, 10);
        *i = (size_t)(end - s.c_str());
        return n;
    }
    return 1;
}

std::string unescape(const std::string &s, size_t *i)
{
    std::string out;
    for (++*i; *i < s.size() && s[*i] != '"'; ++*i) {
        char c = s[*i];
        if (c != '\\') {
            out += c;
            continue;
        }
        c = s[++*i];
        const char *from = "ntrvf\\\"0", *to = "\n\t\r\v\f\\\"\0";
        if (c == 'x') {
            out += (char)strtol(s.substr(*i + 1, 2).c_str(), nullptr, 16);
            *i += 2;
        } else {
            const char *at = strchr(from, c);
            EXPECT_TRUE(at) << "unknown escape \\" << c;
            out += at ? to[at - from] : c;
        }
    }
    ++*i; /* the closing quote */
    return out;
}

std::vector<Token> tokenize(const std::string &s)
{
    std::vector<Token> out;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (isspace((unsigned char)c)) {
            i++;
        } else if (c == '"') {
            Token t{Token::Text, unescape(s, &i)};
            t.repeat = repeat_after(s, &i);
            out.push_back(t);
        } else if (c == '|' || c == '(') {
            out.push_back(Token{c == '|' ? Token::Bar : Token::Open, std::string(1, c)});
            i++;
        } else if (c == ')') {
            i++;
            Token t{Token::Close, ")"};
            t.repeat = repeat_after(s, &i);
            out.push_back(t);
        } else {
            size_t from = i;
            while (i < s.size() && !isspace((unsigned char)s[i]) && !strchr("|()\"", s[i]))
                i++;
            out.push_back(Token{Token::Word, s.substr(from, i - from)});
        }
    }
    return out;
}

/* The bytes of tokens [*at, end), up to an unmatched ")". */
std::string bytes_of(const std::vector<Token> &t, size_t *at, size_t end)
{
    std::string out;
    while (*at < end) {
        const Token &k = t[(*at)++];
        if (k.kind == Token::Close) {
            (*at)--;
            break;
        }
        if (k.kind == Token::Text) {
            for (long r = 0; r < k.repeat; r++)
                out += k.text;
        } else if (k.kind == Token::Open) {
            std::string inner = bytes_of(t, at, end);
            long n = (*at < end) ? t[(*at)++].repeat : 1;
            for (long r = 0; r < n; r++)
                out += inner;
        } else {
            EXPECT_EQ(k.text.size(), 2u) << "a byte is two hex digits: " << k.text;
            out += (char)strtol(k.text.c_str(), nullptr, 16);
        }
    }
    return out;
}

double number_of(const std::string &w)
{
    char *end;
    double v = strtod(w.c_str(), &end);
    EXPECT_EQ(*end, '\0') << "not a number: " << w;
    return v;
}

void parse_meaning(Vector &v, const std::vector<Token> &t, size_t at)
{
    bool frame = v.unit == "frame" || v.unit == "sample"; /* numbers are samples */
    for (; at < t.size(); at++) {
        const Token &k = t[at];
        if (k.kind == Token::Bar) {
            frame = true;
        } else if (k.kind == Token::Text) {
            std::string name;
            for (long r = 0; r < k.repeat; r++)
                name += k.text;
            v.messages.push_back(symbol_item(name));
        } else if (k.text == ";" || k.text == ",") {
            v.messages.push_back(mark(k.text == ";" ? Item::Semi : Item::Comma));
        } else if (!k.text.compare(0, 9, "channels=")) {
            v.channels = atoi(k.text.c_str() + 9);
            frame = true;
        } else if (!k.text.compare(0, 6, "valid=")) {
            v.valid = atoi(k.text.c_str() + 6);
        } else if (k.text == "end" || k.text == "malformed" || k.text == "number" ||
                   k.text == "symbol" || k.text == "none") {
            v.result = k.text;
        } else if (frame) {
            size_t star = k.text.find('*');
            long n = star == std::string::npos ? 1 : atol(k.text.c_str() + star + 1);
            float f = (float)number_of(k.text.substr(0, star));
            v.samples.insert(v.samples.end(), (size_t)n, f);
        } else {
            v.messages.push_back(number_item(number_of(k.text)));
        }
    }
}

std::string table_path()
{
    std::string here = __FILE__;
    size_t slash = here.find_last_of("/\\");
    return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) +
           "/wire/vectors.txt";
}

const std::vector<Vector> &table()
{
    static const std::vector<Vector> vectors = [] {
        std::vector<Vector> out;
        std::ifstream in(table_path(), std::ios::binary);
        EXPECT_TRUE(in) << "no " << table_path();
        std::string line;
        for (int n = 1; std::getline(in, line); n++) {
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<Token> t = tokenize(line);
            Vector v;
            v.line = n;
            size_t bar = 0;
            while (bar < t.size() && t[bar].kind != Token::Bar)
                bar++;
            if (bar != 4) {
                ADD_FAILURE() << "vectors.txt line " << n << ": four words before the bytes";
                continue;
            }
            v.direction = t[0].text, v.encoding = t[1].text, v.unit = t[2].text, v.use = t[3].text;
            size_t at = bar + 1, end = at;
            while (end < t.size() && t[end].kind != Token::Bar)
                end++;
            v.bytes = bytes_of(t, &at, end);
            parse_meaning(v, t, end + 1);
            out.push_back(v);
        }
        return out;
    }();
    return vectors;
}

/* ---- what the ends make of it, as comparable text ------------------------- */

std::string sample_text(float f)
{
    if (isnan(f))
        return "nan";
    char text[40];
    snprintf(text, sizeof text, "%.9g", (double)f);
    return text;
}

/* A number as it travels: narrowed to a float in binary, every digit in ASCII. */
std::string number_text(double v, bool binary)
{
    if (binary)
        return sample_text((float)v);
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return isnan(v) ? "nan" : text;
}

std::string symbol_text(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += c >= ' ' && c < 127 && c != '"' && c != '\\' ? std::string(1, (char)c) : hex;
    }
    return out + "\"";
}

std::string items_text(const std::vector<Item> &items, bool binary)
{
    std::string out;
    for (const Item &i : items) {
        out += out.empty() ? "" : " ";
        out += i.kind == Item::Number   ? number_text(i.value, binary)
               : i.kind == Item::Symbol ? symbol_text(i.name)
               : i.kind == Item::Semi   ? ";"
                                        : ",";
    }
    return out;
}

/* Samples as the table writes them, a run of one value as value*N. */
std::string samples_text(const float *v, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n;) {
        size_t run = 1;
        while (i + run < n && sample_text(v[i + run]) == sample_text(v[i]))
            run++;
        out += (i ? " " : "") + sample_text(v[i]) + (run > 1 ? "*" + std::to_string(run) : "");
        i += run;
    }
    return out;
}

std::string samples_text(const std::vector<float> &v)
{
    return samples_text(v.data(), v.size());
}

std::string messages_text(const std::vector<zve::Message> &msgs, bool binary)
{
    std::vector<Item> items;
    for (const zve::Message &m : msgs) {
        for (const zve::Atom &a : m)
            items.push_back(a.is_float() ? number_item(a.f) : symbol_item(a.s));
        items.push_back(mark(Item::Semi));
    }
    return items_text(items, binary);
}

std::string atoms_text(const t_atom *av, long n, bool binary)
{
    std::vector<Item> items;
    for (long i = 0; i < n; i++) {
        const t_atom &a = av[i];
        if (a.a_type == A_FLOAT)
            items.push_back(number_item(a.a_w.w_float));
        else if (a.a_type == A_SYM)
            items.push_back(symbol_item(a.a_w.w_sym->s_name));
        else
            items.push_back(mark(a.a_type == A_SEMI ? Item::Semi : Item::Comma));
    }
    return items_text(items, binary);
}

std::vector<zve::Message> engine_messages(const std::vector<Item> &items)
{
    std::vector<zve::Message> out(1);
    for (const Item &i : items) {
        if (i.kind == Item::Semi)
            out.emplace_back();
        else if (i.kind == Item::Number)
            out.back().push_back(zve::Atom::number(i.value));
        else
            out.back().push_back(zve::Atom::symbol(i.name));
    }
    out.pop_back(); /* after the last ";" */
    return out;
}

std::string hex(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        char h[4];
        snprintf(h, sizeof h, "%02x ", c);
        out += h;
    }
    return out;
}

/* ---- streams ------------------------------------------------------------- */

/* A temporary file: the bytes to read, or what was written, read back. */
struct Temp {
    FILE *f = tmpfile();
    explicit Temp(const std::string &bytes = "")
    {
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            rewind(f);
        }
    }
    ~Temp()
    {
        if (f)
            fclose(f);
    }
    std::string contents()
    {
        std::string s;
        fflush(f);
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        return s;
    }
};

/* The samples of a block or frame vector, every channel filled up to the block with zeros. */
std::vector<float> padded(const Vector &v)
{
    std::vector<float> s = v.samples;
    s.resize((size_t)v.channels * ZVWIRE_BLOCK, 0.0f);
    return s;
}

zve::Encoding encoding_of(const Vector &v)
{
    return v.binary() ? zve::Encoding::binary : zve::Encoding::ascii;
}

/* What one read_block of an engine Stream makes of bytes: the messages and the frame as
   text, or "end" / "malformed". */
std::string engine_reads(const Vector &v, const std::string &bytes, int nin, std::string *frame)
{
    Temp in(bytes), out;
    zve::Stream s(in.f, out.f, encoding_of(v), nin, 0);
    EXPECT_TRUE(s.write_opening({}));
    std::vector<zve::Message> msgs;
    std::vector<float> audio((size_t)nin * ZVWIRE_BLOCK, 99.0f);
    if (!s.read_block(msgs, audio.data()))
        return s.malformed() ? "malformed" : "end";
    if (frame)
        *frame = samples_text(audio);
    return messages_text(msgs, v.binary());
}

/* ---- the object ----------------------------------------------------------- */

class WireTable : public ObjectTest {
  protected:
    void make(int nin, int nout, bool binary)
    {
        if (x)
            free_object(x);
        x = new_object("-ninsig " + std::to_string(nin) + " -noutsig " + std::to_string(nout) +
                       (binary ? "" : " -ascii"));
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1);
    }

    /* What the object writes for a block: the forwarded messages, then the input frame. */
    std::string object_writes_block(const Vector &v)
    {
        make(v.channels, 0, v.binary());
        Temp out;
        x->to_engine.store(out.f);
        std::vector<t_atom> args;
        t_symbol *selector = nullptr;
        for (const Item &i : v.messages) {
            if (i.kind == Item::Semi) {
                zv_tilde_anything(x, selector, (long)args.size(), args.data());
                selector = nullptr;
                args.clear();
            } else if (!selector) {
                EXPECT_EQ(i.kind, Item::Symbol)
                    << v.where() << ": a message the object forwards has a selector";
                selector = gensym(i.name.c_str());
            } else {
                args.push_back(i.kind == Item::Number ? flt(i.value) : sym(i.name.c_str()));
            }
        }
        std::vector<float> s = padded(v);
        for (int c = 0; c < v.channels; c++)
            memcpy(x->in_vecs[c], &s[(size_t)c * ZVWIRE_BLOCK], ZVWIRE_BLOCK * sizeof(float));
        zv_tilde_write_frame(x, out.f, v.valid);
        x->to_engine.store(nullptr);
        return out.contents();
    }

    /* What the object reads of a message section: its atoms as text, or "end". */
    std::string object_reads_section(const Vector &v)
    {
        make(0, 0, v.binary());
        Temp in(v.bytes);
        critical_enter(0); /* no tick swaps pending before it is looked at */
        int ok = zv_tilde_readmessages(x, in.f);
        std::string got =
            atoms_text(zvbinbuf_getvec(x->pending), zvbinbuf_getnatom(x->pending), v.binary());
        critical_exit(0);
        hostrt_clocks_wait_idle();
        return ok ? got : "end";
    }

    /* What the object reads of an output frame: every sample it stored, then how many the
       frame carried; or "end". buffered: the stream's buffer holds the bytes before the
       read begins (whole items and words are then taken from there), else the first byte
       is read by the byte reader, which gathers the first word itself. */
    std::string object_reads_frame(const Vector &v, const std::string &bytes, int nout,
                                   bool buffered)
    {
        make(0, nout, v.binary());
        Temp in(bytes);
        if (buffered) {
            int c = getc(in.f);
            if (c != EOF)
                ungetc(c, in.f);
        }
        frame_pos at = {0, 0};
        if (!zv_tilde_read_frame(x, in.f, &at))
            return "end";
        size_t count = (size_t)at.channel * ZVWIRE_BLOCK + (size_t)at.position;
        size_t stored = count < (size_t)nout * ZVWIRE_BLOCK ? count : (size_t)nout * ZVWIRE_BLOCK;
        std::vector<float> got;
        for (size_t i = 0; i < stored; i++)
            got.push_back(x->out_vecs[i / ZVWIRE_BLOCK][i % ZVWIRE_BLOCK]);
        return samples_text(got) + " (" + std::to_string(count) + " read)";
    }

    std::string frame_meaning(const Vector &v)
    {
        size_t room = (size_t)v.channels * ZVWIRE_BLOCK;
        std::vector<float> stored(v.samples.begin(),
                                  v.samples.begin() + (long)std::min(room, v.samples.size()));
        return samples_text(stored) + " (" + std::to_string(v.samples.size()) + " read)";
    }
};

/* The engine library's answer to a frame: the output frame alone, without the empty
   sections around it. */
std::string engine_writes_frame(const Vector &v, const std::vector<float> &samples, int nout)
{
    Temp in, out;
    zve::Stream s(in.f, out.f, encoding_of(v), 0, nout);
    EXPECT_TRUE(s.write_opening({}));
    EXPECT_TRUE(s.write_block(samples.data(), {}));
    std::string bytes = out.contents(), empty = v.binary() ? "\x04" : ";\n";
    if (bytes.size() < 2 * empty.size())
        return bytes;
    return bytes.substr(empty.size(), bytes.size() - 2 * empty.size());
}

} // namespace

TEST(WireVectors, TableReads)
{
    const std::vector<Vector> &t = table();
    ASSERT_FALSE(t.empty());
    for (const Vector &v : t) {
        SCOPED_TRACE(v.where());
        EXPECT_TRUE(v.direction == "to-engine" || v.direction == "from-engine" ||
                    v.direction == "both");
        EXPECT_TRUE(v.encoding == "binary" || v.encoding == "ascii");
        EXPECT_TRUE(v.use == "rw" || v.use == "r" || v.use == "w");
    }
}

TEST_F(WireTable, Items)
{
    for (const Vector &v : table()) {
        if (v.unit != "item")
            continue;
        SCOPED_TRACE(v.where());
        ASSERT_TRUE(v.binary());
        bool semi = !v.messages.empty() && v.messages[0].kind == Item::Semi;
        std::string want = v.result == "end" ? "end" : items_text(v.messages, true);
        if (v.writes() && v.to_engine()) { /* the object's item writers */
            Temp out;
            const Item &i = v.messages.at(0);
            if (i.kind == Item::Number)
                zv_tilde_putfloat((float)i.value, out.f);
            else if (i.kind == Item::Symbol)
                zv_tilde_putsymbol(gensym(i.name.c_str()), out.f);
            else
                zv_tilde_putsemi(out.f);
            std::string got = out.contents();
            EXPECT_TRUE(got == v.bytes) << "got  " << hex(got) << "\nwant " << hex(v.bytes);
        }
        if (v.writes() && v.from_engine() && !semi) { /* a message of the one atom */
            Temp in, out;
            zve::Stream s(in.f, out.f, zve::Encoding::binary, 0, 0);
            EXPECT_TRUE(s.write_opening(engine_messages({v.messages[0], mark(Item::Semi)})));
            std::string got = out.contents();
            EXPECT_TRUE(got == v.bytes + "\x04\x04") << "got  " << hex(got);
        }
        if (v.reads() && v.from_engine()) { /* zv_tilde_getatom */
            Temp in(v.bytes);
            t_atom a;
            std::string got = zv_tilde_getatom(&a, in.f) ? atoms_text(&a, 1, true) : "end";
            EXPECT_EQ(got, want);
        }
        if (v.reads() && v.to_engine() && !semi) { /* the engine reads it as a message */
            std::string tail = v.result == "end" ? "" : std::string("\x04\x04\x01\0\0\0\0\x04", 8);
            std::string got = engine_reads(v, v.bytes + tail, 0, nullptr);
            EXPECT_EQ(got, v.result == "end" ? "end" : want + " ;");
        }
    }
}

TEST_F(WireTable, BlocksTheEngineReads)
{
    for (const Vector &v : table()) {
        if (v.unit != "block")
            continue;
        SCOPED_TRACE(v.where());
        if (v.writes()) {
            std::string got = object_writes_block(v);
            EXPECT_TRUE(got == v.bytes) << "got  " << hex(got) << "\nwant " << hex(v.bytes);
        }
        if (v.reads()) {
            std::string frame;
            std::string got = engine_reads(v, v.bytes, v.channels, &frame);
            if (!v.result.empty()) {
                EXPECT_EQ(got, v.result);
                continue;
            }
            EXPECT_EQ(got, items_text(v.messages, v.binary()));
            EXPECT_EQ(frame, samples_text(padded(v)));
        }
    }
}

TEST_F(WireTable, SectionsTheObjectReads)
{
    for (const Vector &v : table()) {
        if (v.unit != "section")
            continue;
        SCOPED_TRACE(v.where());
        if (v.writes()) {
            Temp in, out;
            zve::Stream s(in.f, out.f, encoding_of(v), 0, 0);
            EXPECT_TRUE(s.write_opening(engine_messages(v.messages)));
            std::string got = out.contents();
            EXPECT_TRUE(got == v.bytes) << "got  " << hex(got) << "\nwant " << hex(v.bytes);
        }
        if (v.reads()) {
            EXPECT_EQ(object_reads_section(v),
                      v.result == "end" ? "end" : items_text(v.messages, v.binary()));
        }
    }
}

TEST_F(WireTable, FramesTheObjectReads)
{
    for (const Vector &v : table()) {
        if (v.unit != "frame")
            continue;
        SCOPED_TRACE(v.where());
        if (v.writes()) {
            ASSERT_EQ(v.samples.size(), (size_t)v.channels * ZVWIRE_BLOCK) << "a whole frame";
            std::string got = engine_writes_frame(v, v.samples, v.channels);
            EXPECT_TRUE(got == v.bytes) << "got  " << hex(got) << "\nwant " << hex(v.bytes);
        }
        for (bool buffered : {true, false}) {
            if (v.reads()) {
                EXPECT_EQ(object_reads_frame(v, v.bytes, v.channels, buffered),
                          v.result == "end" ? "end" : frame_meaning(v))
                    << (buffered ? "from the stream's buffer" : "by the byte reader first");
            }
        }
    }
}

/* Both ends' tokenizers, and the wire's syntax they share, on one word. */
TEST_F(WireTable, NumberSyntaxOfMessageWords)
{
    for (const Vector &v : table()) {
        if (v.unit != "number")
            continue;
        SCOPED_TRACE(v.where() + ": " + v.bytes);
        bool number = v.result == "number";
        EXPECT_EQ(zvwire_is_number(v.bytes.data(), v.bytes.size()), number);
        EXPECT_EQ(zvbinbuf_is_number(v.bytes.data(), v.bytes.size()), (int)number);
        zvbinbuf *b = zvbinbuf_new();
        zvbinbuf_text(b, v.bytes.data(), v.bytes.size());
        ASSERT_EQ(zvbinbuf_getnatom(b), 1);
        EXPECT_EQ(zvbinbuf_getvec(b)[0].a_type, number ? A_FLOAT : A_SYM);
        zvbinbuf_free(b);
        Temp in("w " + v.bytes + ";\n;\n0;\n"), out;
        zve::Stream s(in.f, out.f, zve::Encoding::ascii, 0, 0);
        ASSERT_TRUE(s.write_opening({}));
        std::vector<zve::Message> msgs;
        ASSERT_TRUE(s.read_block(msgs, nullptr));
        ASSERT_EQ(msgs.size(), 1u);
        ASSERT_EQ(msgs[0].size(), 2u);
        EXPECT_EQ(msgs[0][1].is_float(), number);
        if (!number) {
            EXPECT_EQ(msgs[0][1].s, v.bytes);
        }
    }
}

/* One sample word each way: what the writers make of a sample in a frame of one channel,
   what the readers make of the word, in their frames and one word alone. */
TEST_F(WireTable, SampleWords)
{
    for (const Vector &v : table()) {
        if (v.unit != "sample")
            continue;
        SCOPED_TRACE(v.where() + ": " + v.bytes);
        std::string want = v.result == "none" ? "none" : sample_text(v.samples.at(0));
        if (v.writes() && v.to_engine()) { /* the object's input frame of that one sample */
            Vector frame = v;
            frame.channels = 1;
            frame.valid = 1;
            frame.messages.clear();
            std::string got = object_writes_block(frame);
            std::string lines = ";\n" + v.bytes + "\n";
            for (int k = 1; k < ZVWIRE_BLOCK; k++)
                lines += "0\n";
            EXPECT_EQ(got, lines + ";\n");
        }
        if (v.writes() && v.from_engine()) {
            std::vector<float> s(ZVWIRE_BLOCK, 0.0f);
            s[0] = v.samples.at(0);
            std::string got = engine_writes_frame(v, s, 1);
            EXPECT_EQ(got.substr(0, got.find('\n')), v.bytes);
        }
        if (v.reads() && v.to_engine()) {
            std::string frame;
            std::string got = engine_reads(v, ";\n" + v.bytes + "\n;\n", 1, &frame);
            EXPECT_EQ(got == "malformed" ? "none" : frame.substr(0, frame.find_first_of(" *")),
                      want);
            float f = 99;
            zvwire_samples s = zvwire_samples_for(&f, 1);
            int ok = zvwire_ascii_word(&s, v.bytes.data(), v.bytes.size(), ZVWIRE_WORDS_ENGINE, 1);
            EXPECT_EQ(ok ? sample_text(f) : "none", want);
        }
        if (v.reads() && v.from_engine()) {
            for (bool buffered : {true, false}) {
                std::string got = object_reads_frame(v, v.bytes + "\n;", 1, buffered);
                EXPECT_EQ(got, want == "none" ? " (0 read)" : want + " (1 read)") << buffered;
            }
            for (int c_numeric : {1, 0}) { /* the direct path and the C library's */
                float f = 99;
                zvwire_samples s = zvwire_samples_for(&f, 1);
                int ok = zvwire_ascii_word(&s, v.bytes.data(), v.bytes.size(), ZVWIRE_WORDS_OBJECT,
                                           c_numeric);
                EXPECT_EQ(ok ? sample_text(f) : "none", want) << "c_numeric " << c_numeric;
            }
        }
    }
}

/* ---- the frame codecs on spans -------------------------------------------- */

namespace {

/* Reads a frame the way an end with a buffer of its own does: the bytes arrive in pieces
   of the given size, and what a take leaves unread goes in front of the next piece. */
std::string take_in_pieces(const std::string &bytes, bool binary, zvwire_words rule, size_t piece,
                           int nout)
{
    std::vector<float> out((size_t)nout * ZVWIRE_BLOCK + 1, 99.0f);
    zvwire_samples s = zvwire_samples_for(out.data(), nout);
    std::string pending;
    size_t next = 0;
    for (;;) {
        zvwire_stop stop;
        size_t taken = binary
                           ? zvwire_binary_take(&s, (const unsigned char *)pending.data(),
                                                pending.size(), &stop)
                           : zvwire_ascii_take(&s, pending.data(), pending.size(), rule, 1, &stop);
        pending.erase(0, taken);
        if (stop == ZVWIRE_END)
            break;
        if (stop != ZVWIRE_MORE)
            return "stopped before a byte for the caller";
        if (next == bytes.size()) {
            if (binary || pending.empty())
                return "ran out";
            /* the input's end ends a word: the caller converts what it gathered */
            if (!zvwire_ascii_word(&s, pending.data(), pending.size(), rule, 1))
                return "no number at the end";
            return "ran out";
        }
        pending += bytes.substr(next, piece);
        next = std::min(bytes.size(), next + piece);
    }
    pending += bytes.substr(next);
    if (pending.find_first_not_of(binary ? "" : "\n") != std::string::npos)
        return "bytes left after the frame"; /* but the line end after an ASCII ';' */
    out.resize(std::min((size_t)s.count, (size_t)nout * ZVWIRE_BLOCK));
    return samples_text(out) + " (" + std::to_string(s.count) + " read)";
}

/* Composes a frame into rooms of the given size, one after the other. */
std::string compose_in_rooms(zvwire_composer c, bool binary, size_t room)
{
    std::string out;
    std::vector<char> span(room);
    for (int calls = 0; calls < 100000; calls++) {
        size_t n = binary ? zvwire_binary_compose(&c, (unsigned char *)span.data(), room)
                          : zvwire_ascii_compose(&c, span.data(), room, ZVTEXT_C);
        if (n == 0)
            return zvwire_composed(&c) ? out : "stuck: " + out;
        if (n > room)
            return "wrote past the room";
        out.append(span.data(), n);
    }
    return "no end";
}

} // namespace

/* The readers give the same samples however the frame's bytes are cut, the composers the
   same bytes however small the room: every item and word of the table's whole frames
   straddles a cut somewhere. */
TEST(WireSpans, TableFramesInPiecesAndRooms)
{
    const size_t pieces[] = {1, 2, 3, 4, 5, 7, 13, 64, 1 << 20};
    for (const Vector &v : table()) {
        bool frame = v.unit == "frame" && v.result.empty();
        bool block = v.unit == "block" && v.writes() && v.messages.empty();
        if (!frame && !block)
            continue;
        SCOPED_TRACE(v.where());
        if (frame && v.writes()) {
            std::string want =
                samples_text(v.samples) + " (" + std::to_string(v.samples.size()) + " read)";
            for (zvwire_words rule : {ZVWIRE_WORDS_OBJECT, ZVWIRE_WORDS_ENGINE})
                for (size_t piece : pieces)
                    EXPECT_EQ(take_in_pieces(v.bytes, v.binary(), rule, piece, v.channels), want)
                        << "pieces of " << piece << ", rule " << rule;
            const size_t min = v.binary() ? ZVWIRE_BINARY_COMPOSE_MIN : ZVWIRE_ASCII_COMPOSE_MIN;
            for (size_t room = min; room < min + 12; room++)
                EXPECT_EQ(compose_in_rooms(zvwire_output_frame(v.samples.data(), v.channels),
                                           v.binary(), room),
                          v.bytes)
                    << "rooms of " << room;
        }
        if (block) {
            std::vector<float> s = padded(v);
            const size_t min = v.binary() ? ZVWIRE_BINARY_COMPOSE_MIN : ZVWIRE_ASCII_COMPOSE_MIN;
            for (size_t room : {min, min + 1, min + 4, min + 7, (size_t)4096})
                EXPECT_EQ(compose_in_rooms(zvwire_input_frame(s.data(), v.channels, v.valid),
                                           v.binary(), room),
                          v.bytes)
                    << "rooms of " << room;
        }
    }
}

/* A binary frame's reader hands the caller what is not a float item or the closing
   semicolon, and takes nothing of a float item the span cuts. */
TEST(WireSpans, BinaryTakeStopsForTheCaller)
{
    const std::string one("\x01\x00\x00\x80\x3f", 5);
    struct Case {
        const char *what;
        std::string bytes;
        zvwire_stop stop;
        size_t taken;
        int64_t count;
    } cases[] = {
        {"empty span", "", ZVWIRE_MORE, 0, 0},
        {"two items", one + one, ZVWIRE_MORE, 10, 2},
        {"an item cut", one + one.substr(0, 4), ZVWIRE_MORE, 5, 1},
        {"the closing semicolon", one + "\x04" + one, ZVWIRE_END, 6, 1},
        {"a symbol item", one + "\x02x", ZVWIRE_OTHER, 5, 1},
        {"a stray byte", std::string("\x00", 1) + one, ZVWIRE_OTHER, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        float out[2] = {0, 0};
        zvwire_samples s = zvwire_samples_for(out, 0);
        s.capacity = 2;
        zvwire_stop stop;
        EXPECT_EQ(
            zvwire_binary_take(&s, (const unsigned char *)c.bytes.data(), c.bytes.size(), &stop),
            c.taken);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(s.count, c.count);
    }
}

/* An ASCII frame's reader by the engine rule hands back words with a backslash and words
   that are no number, untaken; by the object's rule it drops the latter and reads the
   former as they are. Both leave a word the span's end may cut. */
TEST(WireSpans, AsciiTakeStopsByRule)
{
    struct Case {
        const char *what;
        const char *text;
        zvwire_words rule;
        zvwire_stop stop;
        size_t taken;
        const char *samples;
    } cases[] = {
        {"a word the end may cut", "1 2 3", ZVWIRE_WORDS_ENGINE, ZVWIRE_MORE, 4, "1 2"},
        {"a word the end may cut", "1 2 3", ZVWIRE_WORDS_OBJECT, ZVWIRE_MORE, 4, "1 2"},
        {"the closing ';' after a number", "1 2;3", ZVWIRE_WORDS_ENGINE, ZVWIRE_END, 4, "1 2"},
        {"a backslash", "1 \\2 3;", ZVWIRE_WORDS_ENGINE, ZVWIRE_OTHER, 2, "1"},
        {"a backslash is no number", "1 \\2 3;", ZVWIRE_WORDS_OBJECT, ZVWIRE_END, 7, "1 3"},
        {"no number", "1 abc 3;", ZVWIRE_WORDS_ENGINE, ZVWIRE_BAD, 2, "1"},
        {"no number dropped", "1 abc 3;", ZVWIRE_WORDS_OBJECT, ZVWIRE_END, 8, "1 3"},
        {"inf and nan", "inf -nan;", ZVWIRE_WORDS_ENGINE, ZVWIRE_END, 9, "inf nan"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", rule " + std::to_string(c.rule));
        float out[8];
        zvwire_samples s = zvwire_samples_for(out, 1);
        zvwire_stop stop;
        EXPECT_EQ(zvwire_ascii_take(&s, c.text, strlen(c.text), c.rule, 1, &stop), c.taken);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(samples_text(out, (size_t)s.count), c.samples);
    }
}

/* The frame sizes the object sizes its pipes by are the composers' largest frames. */
TEST(WireSpans, FrameSizesAreTheComposedOnes)
{
    std::vector<float> longest(3 * ZVWIRE_BLOCK, -1.17549435e-38f); /* "-1.17549e-38" */
    for (int64_t channels : {0, 1, 3}) {
        SCOPED_TRACE(channels);
        std::vector<unsigned char> b((size_t)zvwire_binary_input_bytes(channels) + 16);
        zvwire_composer c = zvwire_input_frame(longest.data(), channels, ZVWIRE_BLOCK);
        EXPECT_EQ((int64_t)zvwire_binary_compose(&c, b.data(), b.size()),
                  zvwire_binary_input_bytes(channels));
        c = zvwire_output_frame(longest.data(), channels);
        EXPECT_EQ((int64_t)zvwire_binary_compose(&c, b.data(), b.size()),
                  zvwire_binary_output_bytes(channels));
        std::vector<char> a((size_t)zvwire_ascii_input_max(channels));
        c = zvwire_input_frame(longest.data(), channels, ZVWIRE_BLOCK);
        EXPECT_EQ((int64_t)zvwire_ascii_compose(&c, a.data(), a.size(), ZVTEXT_C),
                  zvwire_ascii_input_max(channels));
        EXPECT_TRUE(zvwire_composed(&c));
        c = zvwire_output_frame(longest.data(), channels);
        EXPECT_EQ((int64_t)zvwire_ascii_compose(&c, a.data(), a.size(), ZVTEXT_PORTABLE),
                  zvwire_ascii_output_max(channels));
    }
    EXPECT_EQ(zvwire_binary_input_bytes(0), 7);
    EXPECT_EQ(zvwire_binary_input_bytes(2), 642);
    EXPECT_EQ(ZVWIRE_ASCII_PRIMING_BYTES, 5u);
}

/* The stream's white space is isspace's in the C locale; a message's is four of them. */
TEST(WireSyntax, WhiteSpaceSets)
{
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE(c);
        EXPECT_EQ(zvwire_isspace(c), isspace(c) != 0);
        EXPECT_EQ(zvwire_is_message_space(c), c == ' ' || c == '\t' || c == '\n' || c == '\r');
        EXPECT_EQ(zvwire_ends_word((unsigned char)c), isspace(c) != 0 || c == ';');
    }
}

/* Every word of up to four characters from the syntax's alphabet: the wire's number test
   agrees with the syntax written out by hand here, and every number word is a sample
   word that reads whole. */
TEST(WireSyntax, NumberSyntaxOverShortWords)
{
    const char alphabet[] = "01.-+eEx";
    const size_t k = sizeof alphabet - 1;
    for (size_t len = 0; len <= 4; len++) {
        size_t total = 1;
        for (size_t i = 0; i < len; i++)
            total *= k;
        for (size_t code = 0; code < total; code++) {
            std::string w;
            for (size_t i = 0, c = code; i < len; i++, c /= k)
                w += alphabet[c % k];
            /* -?(D+(.D*)?|.D+)([eE][+-]?D+)?, by hand */
            size_t i = 0;
            i += i < w.size() && w[i] == '-';
            size_t int_digits = 0, frac_digits = 0;
            while (i < w.size() && isdigit((unsigned char)w[i]))
                i++, int_digits++;
            bool point = i < w.size() && w[i] == '.';
            if (point)
                for (i++; i < w.size() && isdigit((unsigned char)w[i]); i++)
                    frac_digits++;
            bool ok = int_digits + frac_digits > 0;
            if (ok && i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
                i++;
                i += i < w.size() && (w[i] == '+' || w[i] == '-');
                size_t exp_digits = 0;
                while (i < w.size() && isdigit((unsigned char)w[i]))
                    i++, exp_digits++;
                ok = exp_digits > 0;
            }
            ok = ok && i == w.size();
            ASSERT_EQ(zvwire_is_number(w.data(), w.size()), ok) << "'" << w << "'";
            if (ok) { /* a number word is a sample word too, read whole */
                float f;
                EXPECT_EQ(zvtext_scan_plain_f(w.data(), w.size(), &f), 1) << w;
            }
        }
    }
}
