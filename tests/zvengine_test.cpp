/* Engine side of the stream: the command-line reader, the block reader and the answer
   writer against in-memory streams in both encodings (and the engine's ASCII answers read
   back by the object's own tokenizer), then the reference engine zv.exe through real pipes. */
#include <gtest/gtest.h>

#include <ctype.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "describe.h"
#include "zvengine.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if __has_include("zvbinbuf.h")
#include "zvbinbuf.h"
// Defined only when the object's zvbinbuf.h can be included. It switches on object_reads and the
// test that feeds the engine's ASCII symbols through the object's tokenizer; without the header
// those two drop out and the rest still builds.
#define HAVE_OBJECT_TOKENIZER 1
#endif

namespace {

using zve::Atom;
using zve::Encoding;
using zve::Message;

// Samples per channel in one block. Frames hold whole channels one after another, so sample n of
// channel c sits at c * kBlock + n.
constexpr int kBlock = zve::kBlockSize;
constexpr double kPi = 3.14159265358979323846;

Atom S(const char *name)
{
    return Atom::symbol(name);
}
Atom F(double v)
{
    return Atom::number(v);
}

// The names also become the last part of the parameterized tests' names, where googletest takes
// only letters, digits and underscores.
const char *encoding_name(Encoding e)
{
    return e == Encoding::binary ? "binary" : "ascii";
}

using zvtest::describe;

std::string hex(const std::string &bytes)
{
    std::string out;
    // Two hex digits, a space and the closing zero byte.
    char b[4];
    // Going through unsigned char keeps a byte such as FF from being sign-extended, which would
    // print as eight digits and be cut by the small buffer.
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

/* ---- the object's side of the wire, built by hand ------------------------ */

const std::string kSemi = "\x04";
// The length is given because the float's zero bytes would otherwise end the string after two
// bytes. The seven bytes are a ';', one float item of 0 and a ';': a single value whatever the
// channel count, since the reader fills the rest of the frame with zeros.
const std::string kPrimingBinary("\x04\x01\x00\x00\x00\x00\x04", 7);
const std::string kPrimingAscii = ";\n0;\n";

// A float item is the code byte 1 and the four bytes of the float as they lie in memory. The byte
// strings spelled out in the tables, such as 00 00 80 3F for 1, are little-endian, so the two
// agree only on a little-endian host.
std::string item_float(float f)
{
    std::string s = "\x01";
    s.append(reinterpret_cast<const char *>(&f), 4);
    return s;
}

std::string item_symbol(const std::string &name)
{
    // The closing zero is built with a count, because appending the literal "\0" would append
    // nothing.
    return "\x02" + name + std::string(1, '\0');
}

// "%g" keeps six significant digits, so 1234567 becomes "1.23457e+06". A test that compares values
// after an ASCII trip must either use numbers that fit in six digits or round its expectation the
// same way.
std::string g_text(double v)
{
    char num[40];
    snprintf(num, sizeof num, "%g", v);
    return num;
}

/* An input frame as the object writes it: 64 values per channel, or one 0 with none. */
std::string input_frame(Encoding e, int nin, const std::vector<float> &samples)
{
    bool binary = e == Encoding::binary;
    std::string s = binary ? kSemi : ";\n";
    // A frame must carry at least one value even with no input channels; the loop below adds
    // nothing then, and samples is not touched and may be empty.
    if (nin == 0)
        s += binary ? item_float(0) : "0\n";
    // Indexing is unchecked, so samples must hold at least nin * kBlock values, channel after
    // channel.
    for (size_t i = 0; i < (size_t)nin * kBlock; i++)
        s += binary ? item_float(samples[i]) : g_text(samples[i]) + "\n";
    return s + (binary ? kSemi : ";\n");
}

/* A forwarded message as the object writes it (symbols raw in ASCII). */
std::string forwarded(Encoding e, const Message &m)
{
    // m must not be empty: it would come out as a ';' alone, which the reader takes as the end of
    // the messages and the start of the frame.
    std::string s;
    // The space goes in front of each word but the first, so the last word stands directly before
    // its ';'. Floats are narrowed to single precision before they are printed, so both encodings
    // start from the same value.
    for (size_t i = 0; i < m.size(); i++) {
        if (e == Encoding::binary)
            s += m[i].is_float() ? item_float((float)m[i].f) : item_symbol(m[i].s);
        else
            s += (i ? " " : "") + (m[i].is_float() ? g_text((float)m[i].f) : m[i].s);
    }
    return s + (e == Encoding::binary ? kSemi : ";\n");
}

std::vector<float> ramp(size_t n, float start, float step)
{
    std::vector<float> v(n);
    // Each value is computed from its index and not by repeated adding, so rounding errors do not
    // pile up along the ramp.
    for (size_t i = 0; i < n; i++)
        v[i] = start + step * (float)i;
    return v;
}

// The channel count comes from the size of v, which should be a multiple of kBlock: the division
// drops a remainder, and the samples past the last whole channel would be left out of the frame.
std::string binary_frame(const std::vector<float> &v)
{
    return input_frame(Encoding::binary, (int)(v.size() / kBlock), v);
}
std::string ascii_frame(const std::vector<float> &v)
{
    return input_frame(Encoding::ascii, (int)(v.size() / kBlock), v);
}

/* A temporary file standing in for a pipe end. */
struct TempStream {
    // tmpfile can fail and leave this null, so a test checks f before it uses the stream.
    FILE *f = tmpfile();
    explicit TempStream(const std::string &bytes = "")
    {
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            // Writing leaves the position at the end of the file; without the rewind the reader
            // would meet the end of its input at once.
            rewind(f);
        }
    }
    ~TempStream()
    {
        if (f)
            fclose(f);
    }
    // Reads the whole file from its start, after pushing out what f still buffers. It needs a
    // non-null f and leaves the position at the end.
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

/* ---- command line -------------------------------------------------------- */

struct ArgsCase {
    const char *what;
    std::vector<std::string> argv; /* after argv[0] */
    Encoding encoding;
    int nin, nout;
    double sr;
    // The value expected in the options; an empty string when the option is not given.
    const char *schedlib;
    // The words expected to be left over once the options are done, in their order.
    std::vector<std::string> extra;
};

// The "-path" pair is here to show that it is accepted; the test compares no option field for it.
// The program's name is missing, as parse puts it in front.
const std::vector<std::string> kModuleVector = {
    "-schedlib", "/d/extra/zv~/zvsched", "-extraflags", "a",  "-path",       ".", "-inchannels",
    "3",         "-outchannels",         "0",           "-r", "44100.000000"};

// v is taken by value, so a shared vector such as kModuleVector stays as it is while the longer
// copy is returned.
std::vector<std::string> with(std::vector<std::string> v, const std::vector<std::string> &more)
{
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

/* Runs parse_args on argv[0] followed by words. */
bool parse(const std::vector<std::string> &words, zve::Options &o, std::string &err)
{
    // The argv pointers point into the strings of this vector, so it must stay alive and unchanged
    // in size until parse_args has returned. The strings are copies because argv needs writable
    // characters.
    std::vector<std::string> all = with({"zv.exe"}, words);
    std::vector<char *> argv;
    for (std::string &w : all)
        argv.push_back(w.data());
    return zve::parse_args((int)argv.size(), argv.data(), o, err);
}

TEST(ZvengineParseArgs, AcceptedVectors)
{
    const char *sl = "/d/extra/zv~/zvsched";
    // Options may come in any order, but the first word that is no option, or an option given a
    // second time, ends them: from there on the words are extra. So the module's vector followed
    // by "-r 8000" keeps the rate 44100 and yields the extra words "-r" and "8000", and after
    // "word" even a first "-r" is not read as an option.
    const ArgsCase cases[] = {
        {"the module's vector", kModuleVector, Encoding::ascii, 3, 0, 44100, sl, {}},
        {"defaults", {}, Encoding::binary, 2, 2, 48000, "", {}},
        {"extra words kept in order",
         with(kModuleVector, {"-foo", "bar", "1.5"}),
         Encoding::ascii,
         3,
         0,
         44100,
         sl,
         {"-foo", "bar", "1.5"}},
        {"an extra word naming an option given already",
         with(kModuleVector, {"-r", "8000"}),
         Encoding::ascii,
         3,
         0,
         44100,
         sl,
         {"-r", "8000"}},
        {"options after an extra word are extra",
         {"word", "-r", "8000"},
         Encoding::binary,
         2,
         2,
         48000,
         "",
         {"word", "-r", "8000"}},
        {"any order",
         {"-r", "96000", "-extraflags", "b", "-outchannels", "64"},
         Encoding::binary,
         2,
         64,
         96000,
         "",
         {}},
    };
    for (const ArgsCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh options for each case, so what a vector does not set shows its default: binary,
        // two channels each way, 48000 and no library.
        zve::Options o;
        std::string err;
        ASSERT_TRUE(parse(c.argv, o, err)) << err;
        EXPECT_EQ(o.encoding, c.encoding);
        EXPECT_EQ(o.in_channels, c.nin);
        EXPECT_EQ(o.out_channels, c.nout);
        EXPECT_EQ(o.sample_rate, c.sr);
        EXPECT_EQ(o.schedlib, c.schedlib);
        EXPECT_EQ(o.extra, c.extra);
    }
}

TEST(ZvengineParseArgs, RefusedVectors)
{
    // The rows cover a missing value, text that is no number, a number with something after it,
    // numbers out of range (-1 and 100000 channels), flags that are not exactly one known letter,
    // and sample rates that are infinite or negative.
    const struct {
        std::vector<std::string> argv;
        const char *err; /* a part of the error text */
    } cases[] = {
        {{"-schedlib", "x", "-inchannels"}, "missing value after -inchannels"},
        {{"-inchannels", "two"}, "bad value for -inchannels: \"two\""},
        {{"-outchannels", "2x"}, "bad value for -outchannels"},
        {{"-inchannels", "-1"}, "bad value for -inchannels"},
        {{"-outchannels", "100000"}, "bad value for -outchannels"},
        {{"-extraflags", "x"}, "bad value for -extraflags"},
        {{"-extraflags", "ba"}, "bad value for -extraflags"},
        {{"-r", "fast"}, "bad value for -r"},
        {{"-r", "inf"}, "bad value for -r"},
        {{"-r", "-48000"}, "bad value for -r"},
    };
    for (const auto &c : cases) {
        // The last word is the one at fault in each row, so it serves as the case's name.
        SCOPED_TRACE(c.argv.back());
        zve::Options o;
        std::string err;
        EXPECT_FALSE(parse(c.argv, o, err));
        // Only a part of the text is looked for, so the wording around it may change; the option's
        // name must stay in it.
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}

/* ---- reading blocks ------------------------------------------------------ */

struct ReadCase {
    std::string what;
    Encoding enc;
    int nin;
    std::string bytes;
    // True when read_block is to deliver a block. When false, messages and audio are not compared.
    bool ok;
    bool malformed; /* when !ok: malformed rather than ended */
    std::vector<Message> messages;
    std::vector<float> audio; /* the frame's first samples; the rest must be 0 */
};

// Inputs for a single read_block, with what it must deliver. Rows with the same name carry the
// same content in both encodings. Input that stops anywhere before the frame's closing ';' counts
// as ended, not malformed, even in the middle of an item; malformed is for complete input of the
// wrong kind, such as a symbol inside a frame.
std::vector<ReadCase> read_cases()
{
    const Encoding B = Encoding::binary, A = Encoding::ascii;
    // By hand: symbol "foo" (5 bytes), float 1 (5), float 2.5 (5), symbol "bar" (5) and the ';'
    // (1), which makes the 21 given as the length. The count is needed because of the zero bytes
    // inside.
    const std::string foo_bin("\x02\x66\x6F\x6F\x00\x01\x00\x00\x80\x3F\x01\x00\x00\x20\x40"
                              "\x02\x62\x61\x72\x00\x04",
                              21);
    const Message foo = {S("foo"), F(1), F(2.5), S("bar")};
    // The values run from -8 to 7.875 in steps of 1/8 and need at most four digits, so the ASCII
    // row can expect the same floats as the binary one.
    const std::vector<float> two = ramp(2 * kBlock, -8, 0.125f); /* exact in "%g" */
    // In ASCII messages a word is a number only in plain decimal form: "1.", ".5" and "1.e5" are
    // numbers, while "+1", "1e", "0x10" and "1.2.3" stay symbols. A backslash makes the next
    // character an ordinary part of a symbol, so "\5" is the symbol "5" and not a number. Numbers
    // too large become infinite and those too small become 0. Frames may be shorter or longer than
    // the channels need: missing values are 0 and surplus ones are dropped.
    return {
        {"forwarded message, then a priming frame",
         B,
         2,
         foo_bin + kPrimingBinary,
         true,
         false,
         {foo},
         {}},
        {"forwarded message, then a priming frame",
         A,
         2,
         "foo 1 2.5 bar;\n" + kPrimingAscii,
         true,
         false,
         {foo},
         {}},
        {"priming frame alone", B, 2, kPrimingBinary, true, false, {}, {}},
        {"priming frame alone", A, 2, kPrimingAscii, true, false, {}, {}},
        {"input frame of 2 channels", B, 2, binary_frame(two), true, false, {}, two},
        {"input frame of 2 channels", A, 2, ascii_frame(two), true, false, {}, two},
        {"input frame with no input channels", B, 0, kPrimingBinary, true, false, {}, {}},
        {"input frame with no input channels", A, 0, ";\n0\n;\n", true, false, {}, {}},
        {"two messages and a list",
         B,
         1,
         item_symbol("a") + item_float(1) + kSemi + item_symbol("b") + kSemi + item_float(1) +
             item_float(2) + kSemi + kPrimingBinary,
         true,
         false,
         {{S("a"), F(1)}, {S("b")}, {F(1), F(2)}},
         {}},
        {"two messages and a list",
         A,
         1,
         "a 1;\nb;\n1 2;\n" + kPrimingAscii,
         true,
         false,
         {{S("a"), F(1)}, {S("b")}, {F(1), F(2)}},
         {}},
        {"stray code bytes skipped",
         B,
         1,
         std::string("\x00\x03\x05\xFF", 4) + item_symbol("x") + std::string("\x00", 1) +
             item_float(3) + "\x7F" + kSemi + "\x03" + kSemi + "\xFE" + item_float(0.5f) + kSemi,
         true,
         false,
         {{S("x"), F(3)}},
         {0.5f}},
        {"empty symbol",
         B,
         1,
         item_symbol("") + kSemi + kPrimingBinary,
         true,
         false,
         {{S("")}},
         {}},
        {"escaped symbols",
         A,
         1,
         "say foo\\ bar a\\;b c\\,d e\\\\f \\5 \\; tab\\\tx \\\n;\n" + kPrimingAscii,
         true,
         false,
         {{S("say"), S("foo bar"), S("a;b"), S("c,d"), S("e\\f"), S("5"), S(";"), S("tab\tx"),
           S("\n")}},
         {}},
        {"number syntax",
         A,
         1,
         "n 1 -1 1. .5 -.5 007 1e5 1.e5 1E+2 5e-2 - +1 . -. 1e 1e+ --1 1-  1.2.3 0x10 12ab $1 "
         "a,b;\n" +
             kPrimingAscii,
         true,
         false,
         {{S("n"),   F(1),     F(-1),   F(1),       F(0.5),    F(-0.5),   F(7),    F(1e5),
           F(1e5),   F(100),   F(0.05), S("-"),     S("+1"),   S("."),    S("-."), S("1e"),
           S("1e+"), S("--1"), S("1-"), S("1.2.3"), S("0x10"), S("12ab"), S("$1"), S("a,b")}},
         {}},
        {"numbers beyond double's range",
         A,
         1,
         "big 1e999 -1e999 1e-999;\n" + kPrimingAscii,
         true,
         false,
         {{S("big"), F(HUGE_VAL), F(-HUGE_VAL), F(0)}},
         {}},
        {"any white space, ';' right after words",
         A,
         1,
         "\t go\r\n 1\v\f2;;\n0.25 0.5;",
         true,
         false,
         {{S("go"), F(1), F(2)}},
         {0.25f, 0.5f}},
        {"short frame filled with zeros",
         B,
         1,
         kSemi + item_float(1) + kSemi + kSemi,
         true,
         false,
         {},
         {1}},
        {"values beyond the channels dropped", A, 0, ";\n1\n2\n3\n;\n", true, false, {}, {}},
        {"infinite samples", A, 1, ";\ninf\n-inf\n;\n", true, false, {}, {INFINITY, -INFINITY}},
        {"empty input", B, 2, "", false, false, {}, {}},
        {"empty input", A, 2, "", false, false, {}, {}},
        {"end in a message", B, 2, item_symbol("foo"), false, false, {}, {}},
        {"end in a symbol",
         B,
         2,
         "\x02"
         "fo",
         false,
         false,
         {},
         {}},
        {"end in a frame", B, 2, kSemi + item_float(1), false, false, {}, {}},
        {"end in a frame", A, 2, ";\n1\n", false, false, {}, {}},
        {"float item cut short",
         B,
         2,
         kSemi + std::string("\x01\x00\x00", 3),
         false,
         false,
         {},
         {}},
        {"symbol inside a frame", B, 2, kSemi + item_symbol("x") + kSemi, false, true, {}, {}},
        {"word that is no number inside a frame", A, 2, ";\nabc\n;\n", false, true, {}, {}},
    };
}

TEST(ZvengineStream, ReadBlockTable)
{
    for (const ReadCase &c : read_cases()) {
        SCOPED_TRACE(c.what + " (" + encoding_name(c.enc) + ")");
        TempStream in(c.bytes), out;
        ASSERT_TRUE(in.f && out.f);
        zve::Stream s(in.f, out.f, c.enc, c.nin, 0);
        ASSERT_TRUE(s.write_opening({})); /* reading comes after it */
        // A message left in the vector shows whether read_block clears it: a reader that only
        // appended would return this one too.
        std::vector<Message> msgs = {{S("left from before")}};
        // No expected sample is 99, so a sample that read_block fails to set shows up, also in the
        // part it must fill with zeros.
        std::vector<float> audio((size_t)c.nin * kBlock, 99.0f);
        bool ok = s.read_block(msgs, audio.data());
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            // Both kinds of failure return false; malformed() is what tells them apart.
            EXPECT_EQ(s.malformed(), c.malformed);
            continue;
        }
        EXPECT_EQ(describe(msgs), describe(c.messages));
        std::vector<float> want = c.audio;
        // The table lists only the first samples; the rest of the frame is expected to be zeros.
        want.resize(audio.size(), 0.0f);
        EXPECT_EQ(audio, want);
    }
}

/* Blocks follow one another on one stream; the end after the last is no failure. */
TEST(ZvengineStream, ReadBlockConsecutiveThenEnd)
{
    const std::vector<float> x = ramp(kBlock, 1, 1);
    for (Encoding e : {Encoding::binary, Encoding::ascii}) {
        SCOPED_TRACE(encoding_name(e));
        bool binary = e == Encoding::binary;
        // The first block is a priming frame with no messages, the second has two messages and a
        // full frame, and the third read finds the input at its end.
        std::string bytes = binary ? kPrimingBinary : kPrimingAscii;
        bytes +=
            forwarded(e, {S("gain"), F(0.5)}) + forwarded(e, {S("ping")}) + input_frame(e, 1, x);
        TempStream in(bytes), out;
        ASSERT_TRUE(in.f && out.f);
        zve::Stream s(in.f, out.f, e, 1, 1);
        ASSERT_TRUE(s.write_opening({}));
        // The same vector and buffer serve all three reads, so anything kept from an earlier block
        // would show in the next.
        std::vector<Message> msgs;
        std::vector<float> audio(kBlock);
        ASSERT_TRUE(s.read_block(msgs, audio.data()));
        EXPECT_TRUE(msgs.empty());
        EXPECT_EQ(audio, std::vector<float>(kBlock, 0.0f));
        ASSERT_TRUE(s.read_block(msgs, audio.data()));
        // Both messages stand before the frame's opening ';', so they belong to the same block as
        // the frame.
        EXPECT_EQ(describe(msgs), describe({{S("gain"), F(0.5)}, {S("ping")}}));
        EXPECT_EQ(audio, x);
        EXPECT_FALSE(s.read_block(msgs, audio.data()));
        EXPECT_FALSE(s.malformed());
    }
}

/* ---- writing answers ----------------------------------------------------- */

struct WriteCase {
    std::string what;
    Encoding enc;
    int nout;
    std::vector<float>
        frame; /* empty: msgs is the opening section; else a block after an empty opening */
    std::vector<Message> msgs;
    // What the section or block itself must write. For a block, the ';' of the empty opening
    // section before it is not included; the test adds it.
    std::string bytes;
};

// Expected bytes for the writer. An answer to a block is the samples, a ';', the messages each
// closed by a ';', and one more ';' for the section's end; an opening section is the same without
// the frame part. Empty messages are left out, since a ';' with nothing before it would end the
// section early.
std::vector<WriteCase> write_cases()
{
    const Encoding B = Encoding::binary, A = Encoding::ascii;
    // The steps are powers of two and the values short, so "%g" prints them without loss.
    const std::vector<float> one = ramp(kBlock, -4, 0.125f);
    const std::vector<float> two = ramp(2 * kBlock, 0, 0.5f);
    std::string one_bin, two_text;
    for (float v : one)
        one_bin += item_float(v);
    for (float v : two)
        two_text += g_text(v) + "\n";
    // Puts the symbol between two plain ones, so it is neither the first nor the last word of its
    // message. The last place differs for the empty symbol: inside it is a lone backslash, but as
    // the last word that backslash would escape the ';' after it, so '_' is written there.
    auto ascii_word = [](const char *sym, const char *text) {
        return WriteCase{std::string("symbol \"") + sym + "\"",
                         Encoding::ascii,
                         0,
                         {},
                         {{S("s"), S(sym), S("z")}},
                         std::string("s ") + text + " z;\n;\n"};
    };
    // In ASCII, white space and ';' in a symbol become '_'; commas and backslashes get a
    // backslash, as does a '$' before a digit, so "a$12" is escaped and "a$" is not. A symbol that
    // reads as a number gets one in front: "5" is written "\5". The rows for no channels give a
    // frame of one value, which is not written, because an empty frame would select the
    // opening-section branch of the test.
    return {
        {"one message",
         B,
         0,
         {},
         {{S("foo"), F(1)}},
         std::string("\x02"
                     "foo\x00\x01\x00\x00\x80\x3F\x04\x04",
                     12)},
        {"one message", A, 0, {}, {{S("foo"), F(1)}}, "foo 1;\n;\n"},
        {"empty section", B, 0, {}, {}, "\x04"},
        {"empty section", A, 0, {}, {}, ";\n"},
        {"empty messages skipped", B, 0, {}, {{}, {S("a")}, {}}, item_symbol("a") + "\x04\x04"},
        {"empty messages skipped", A, 0, {}, {{}, {S("a")}, {}}, "a;\n;\n"},
        {"a list and a float",
         B,
         0,
         {},
         {{F(1), F(2.5)}, {F(-3)}},
         item_float(1) + item_float(2.5f) + kSemi + item_float(-3) + kSemi + kSemi},
        {"a list and a float", A, 0, {}, {{F(1), F(2.5)}, {F(-3)}}, "1 2.5;\n-3;\n;\n"},
        {"floats narrowed to single precision",
         B,
         0,
         {},
         {{S("x"), F(0.1)}},
         item_symbol("x") + item_float(0.1f) + kSemi + kSemi},
        {"floats with %g",
         A,
         0,
         {},
         {{S("x"), F(0.1), F(48000), F(1234567), F(1e-5), F(-0.0)}},
         "x 0.1 48000 1.23457e+06 1e-05 -0;\n;\n"},
        {"a symbol ends at a zero byte in it",
         B,
         0,
         {},
         {{Atom::symbol(std::string("ab\0c", 4))}},
         item_symbol("ab") + kSemi + kSemi},
        ascii_word("a b", "a_b"),
        ascii_word("x;y", "x_y"),
        ascii_word("t\tu\nv", "t_u_v"),
        ascii_word("c,d", "c\\,d"),
        ascii_word("e\\f", "e\\\\f"),
        ascii_word("$1", "\\$1"),
        ascii_word("a$12", "a\\$12"),
        ascii_word("$a", "$a"),
        ascii_word("a$", "a$"),
        ascii_word("5", "\\5"),
        ascii_word("-1e5", "\\-1e5"),
        ascii_word("1x", "1x"),
        ascii_word("", "\\"),
        {"empty symbol as the last word", A, 0, {}, {{S("s"), S("")}}, "s _;\n;\n"},
        {"output frame of one channel", B, 1, one, {}, one_bin + kSemi + kSemi},
        {"output frame of two channels", A, 2, two, {{S("m")}}, two_text + ";\nm;\n;\n"},
        {"output frame of no channels", B, 0, {0}, {}, "\x04\x04"},
        {"output frame of no channels", A, 0, {0}, {}, ";\n;\n"},
    };
}

TEST(ZvengineStream, WriteTable)
{
    for (const WriteCase &c : write_cases()) {
        SCOPED_TRACE(c.what + " (" + encoding_name(c.enc) + ")");
        TempStream in, out;
        ASSERT_TRUE(in.f && out.f);
        zve::Stream s(in.f, out.f, c.enc, 0, c.nout);
        std::string want = c.bytes;
        // An empty frame marks a case about the opening section. Otherwise the block needs an
        // opening before it, since the writer refuses a block without one.
        if (c.frame.empty()) {
            EXPECT_TRUE(s.write_opening(c.msgs));
        } else {
            EXPECT_TRUE(s.write_opening({}));
            EXPECT_TRUE(s.write_block(c.frame.data(), c.msgs));
            // The empty opening section wrote a single ';' ahead of the block, so it goes in front
            // of the expected bytes.
            want = (c.enc == Encoding::binary ? kSemi : ";\n") + want;
        }
        std::string got = out.contents();
        // The bytes are shown in hex because codes and zero bytes would not be visible in a plain
        // failure text.
        EXPECT_EQ(got, want) << "got  " << hex(got) << "\nwant " << hex(want);
    }
}

/* The order the object reads in is the only one the writer takes: a block before the
   opening section, or a second opening section, writes nothing and says why. */
TEST(ZvengineStream, WritesOutOfOrderRefusedWithAReason)
{
    // With no channels and no messages an opening section is one byte and a block is two: the
    // frame's ';' and the section's. Opening and two blocks make 1 + 2 + 2 = 5 bytes; in each row
    // with a refused call, one opening and one block remain, which make 3, so a refused call has
    // added nothing.
    struct Case {
        const char *what;
        std::vector<const char *> calls; /* "opening" or "block", in order */
        std::vector<bool> results;
        std::string bytes_binary; /* what reached the stream */
        const char *stderr_has;   /* nullptr: nothing on stderr */
    } cases[] = {
        {"opening then blocks",
         {"opening", "block", "block"},
         {true, true, true},
         std::string("\x04\x04\x04\x04\x04", 5),
         nullptr},
        {"block first",
         {"block", "opening", "block"},
         {false, true, true},
         std::string("\x04\x04\x04", 3),
         "write_block before write_opening"},
        {"opening twice",
         {"opening", "opening", "block"},
         {true, false, true},
         std::string("\x04\x04\x04", 3),
         "write_opening called twice"},
        {"opening after a block",
         {"opening", "block", "opening"},
         {true, true, false},
         std::string("\x04\x04\x04", 3),
         "write_opening called twice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempStream in, out;
        ASSERT_TRUE(in.f && out.f);
        zve::Stream s(in.f, out.f, Encoding::binary, 0, 0);
        // Only the calls themselves run under the capture, so the text holds what they printed and
        // nothing else.
        testing::internal::CaptureStderr();
        std::vector<bool> results;
        // A null frame will do here because the stream has no output channels and so no samples to
        // take from it.
        for (const char *call : c.calls)
            results.push_back(strcmp(call, "opening") == 0 ? s.write_opening({})
                                                           : s.write_block(nullptr, {}));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(out.contents(), c.bytes_binary);
        if (c.stderr_has)
            EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
}

/* With -fifo 0 the object sends nothing before it has read the opening section: a read
   before it would wait for good, so it is refused, and nothing of the input is taken. */
TEST(ZvengineStream, ReadBeforeOpeningIsRefusedThenAnswered)
{
    TempStream in(";\n0;\n"), out; /* an ASCII priming frame */
    ASSERT_TRUE(in.f && out.f);
    zve::Stream s(in.f, out.f, Encoding::ascii, 1, 1);
    std::vector<Message> msgs;
    // Starts at 1 so that the zeros expected further down can only come from read_block.
    std::vector<float> frame(kBlock, 1.0f);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.read_block(msgs, frame.data()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("read_block before write_opening"), std::string::npos) << err;
    // The refusal says nothing about the input, so it must not look like malformed content.
    EXPECT_FALSE(s.malformed());
    EXPECT_TRUE(s.write_opening({{S("hi")}}));
    // The priming frame is still there in full, which shows that the refused read took nothing
    // from the input.
    ASSERT_TRUE(s.read_block(msgs, frame.data()));
    EXPECT_TRUE(s.write_block(frame.data(), {}));
    EXPECT_EQ(frame, std::vector<float>(kBlock, 0.0f));
    // Six bytes of opening section, "hi;\n;\n", then the first sample of the block's frame, "0\n".
    EXPECT_EQ(out.contents().substr(0, 8), "hi;\n;\n0\n");
}

/* Every integer type and both floating types make a Float atom of the same value. */
TEST(ZvengineAtom, NumberFromIntegersAndFloats)
{
    const Atom atoms[] = {Atom::number(3),    Atom::number(3L),        Atom::number(3LL),
                          Atom::number(3U),   Atom::number(size_t(3)), Atom::number((short)3),
                          Atom::number(3.0f), Atom::number(3.0)};
    for (const Atom &a : atoms) {
        EXPECT_TRUE(a.is_float());
        EXPECT_EQ(a.f, 3.0);
    }
    // Too large for a 32-bit integer, so a maker that went through int would give another value.
    EXPECT_EQ(Atom::number(-5000000000LL).f, -5e9);
}

#if defined(HAVE_OBJECT_TOKENIZER)
/* The object's word reader: a word ends at white space or ';', the ';' kept as its last
   byte; each word then goes through the object's tokenizer. */
std::vector<std::string> object_reads(const std::string &text)
{
    // Atoms are noted as text with their kind in front, "s:" for symbols and "f:" for floats, so
    // that the symbol "5" and the number 5 do not compare equal.
    std::vector<std::string> atoms;
    zvbinbuf *b = zvbinbuf_new();
    size_t i = 0;
    while (i < text.size()) {
        if (isspace((unsigned char)text[i])) {
            i++;
            continue;
        }
        // The first byte is taken whatever it is, so a ';' standing alone becomes a word of its
        // own; that is how the section's end is read.
        std::string word(1, text[i++]);
        while (i < text.size() && !isspace((unsigned char)text[i]) && text[i] != ';')
            word += text[i++];
        if (i < text.size() && text[i] == ';')
            word += text[i++];
        // All the atoms in b are collected after every word, so this loop relies on zvbinbuf_text
        // replacing what b held before.
        zvbinbuf_text(b, word.data(), word.size());
        const t_atom *av = zvbinbuf_getvec(b);
        for (int32_t k = 0; k < zvbinbuf_getnatom(b); k++) {
            if (av[k].a_type == A_SYM)
                atoms.push_back("s:" + std::string(av[k].a_w.w_sym->s_name));
            else if (av[k].a_type == A_FLOAT)
                atoms.push_back("f:" + g_text(av[k].a_w.w_float));
            else
                atoms.push_back(av[k].a_type == A_SEMI ? ";" : "?");
        }
    }
    zvbinbuf_free(b);
    return atoms;
}

/* Whatever a symbol holds, the object reads back one symbol: the same one, or with '_'
   for white space and ';' (which cannot travel inside a word in this direction). */
TEST(ZvengineStream, AsciiSymbolsReadBackByTheObjectTokenizer)
{
    struct {
        const char *sym, *back;
    } cases[] = {
        {"plain", "plain"}, {"a b", "a_b"}, {"x;y", "x_y"}, {"c,d", "c,d"},   {",", ","},
        {"e\\f", "e\\f"},   {"a\\", "a\\"}, {"\\", "\\"},   {"\\$1", "\\$1"}, {"$1", "$1"},
        {"a$1", "a$1"},     {"$", "$"},     {"5", "5"},     {"-.5", "-.5"},   {"1e5", "1e5"},
        {"+1", "+1"},       {"", ""},
    };
    for (const auto &c : cases) {
        // Each symbol is tried in both places because the last word has the ';' directly behind
        // it, where a trailing backslash could swallow it.
        for (bool last : {false, true}) {
            SCOPED_TRACE(std::string("\"") + c.sym + (last ? "\" last" : "\" inside"));
            Message m = {S("sel"), S(c.sym)};
            if (!last)
                m.push_back(S("end"));
            TempStream in, out;
            ASSERT_TRUE(in.f && out.f);
            zve::Stream s(in.f, out.f, Encoding::ascii, 0, 0);
            ASSERT_TRUE(s.write_opening({m}));
            // The empty symbol is the one whose result depends on its place: as the last word it
            // comes back as "_", elsewhere as the empty symbol.
            std::string back = std::string("s:") + (last && !*c.sym ? "_" : c.back);
            std::vector<std::string> want = {"s:sel", back};
            if (!last)
                want.push_back("s:end");
            // The message's own ';'.
            want.push_back(";");
            want.push_back(";"); /* the section's end */
            EXPECT_EQ(object_reads(out.contents()), want) << out.contents();
        }
    }
}
#endif

/* ---- the reference engine through pipes ---------------------------------- */

#if !defined(_WIN32)

constexpr int kWaitMs = 60000; /* a hung engine fails the test after this; never a pass criterion */

// ZV_DIST_DIR comes from the build and must expand to a string literal; the directory has to hold
// the engine and the scheduler library at the paths below.
const std::string kDist = ZV_DIST_DIR;
const std::string kExe = kDist + "/bin/zv.exe";
// The library's name without its suffix: the engine looks for ".m_amd64" itself, and for ".dll"
// when that file is missing.
const std::string kSchedlib = kDist + "/extra/zv~/zvsched";

/* The module's argument vector for a start. */
std::vector<std::string> module_vector(Encoding e, int nin, int nout, const char *sr,
                                       const std::string &schedlib = kSchedlib)
{
    // The first word is the path posix_spawn starts and also the engine's argv[0]. Words a test
    // appends after the rate arrive as extra words, since every option is given before them.
    return {kExe,
            "-schedlib",
            schedlib,
            "-extraflags",
            e == Encoding::binary ? "b" : "a",
            "-path",
            ".",
            "-inchannels",
            std::to_string(nin),
            "-outchannels",
            std::to_string(nout),
            "-r",
            sr};
}

/* zv.exe on two pipes (and one for its errors), spoken to as the object speaks. */
class EngineProcess {
  public:
    // Sets up three pipes and spawns the engine on them. If a pipe cannot be made, the ones
    // already open are closed and the object is left with pid_ at -1, so running() is false;
    // callers check that before they talk to the engine.
    explicit EngineProcess(const std::vector<std::string> &argv)
    {
        signal(SIGPIPE, SIG_IGN); /* a dead engine must fail a test, not end the suite */
        int to[2], from[2], err[2];
        // Close-on-exec keeps the test's own pipe ends out of the engine. If it inherited the
        // write end of its own input, that input would stay open after close_input and the engine
        // would not see it end. The copies made by dup2 on descriptors 0, 1 and 2 do not carry the
        // flag, so they survive the start.
        if (pipe2(to, O_CLOEXEC) != 0)
            return;
        if (pipe2(from, O_CLOEXEC) != 0) {
            close_pair(to);
            return;
        }
        if (pipe2(err, O_CLOEXEC) != 0) {
            close_pair(to);
            close_pair(from);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // posix_spawn wants writable strings and a list closed by a null pointer; the copies live
        // until the constructor returns, which is after the spawn.
        std::vector<std::string> words = argv;
        std::vector<char *> args;
        for (std::string &w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        // posix_spawn returns an error number and may leave pid_ undefined on failure, so it is
        // set back to -1.
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The engine now has its own copies of these ends. Were the test to keep the write ends
        // open, reading the engine's output or errors would not come to an end after the engine
        // has gone.
        close(to[0]);
        close(from[1]);
        close(err[1]);
        to_ = to[1];
        from_ = from[0];
        err_ = err[0];
    }
    ~EngineProcess()
    {
        // The input is closed first because its end is what makes the engine finish; waiting
        // before that would run into the time limit. If the test has already waited, pid_ is -1
        // and the wait is skipped.
        close_input();
        if (pid_ > 0 && wait_exit() < 0)
            ADD_FAILURE() << "engine still running at the end of the test";
        if (from_ >= 0)
            close(from_);
        if (err_ >= 0)
            close(err_);
    }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void send(const std::string &bytes)
    {
        // A pipe may take only part of the bytes in one write, so the rest is offered again. With
        // SIGPIPE ignored, a dead engine shows here as a failed write.
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(to_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ADD_FAILURE() << "write to the engine failed";
                return;
            }
            done += (size_t)n;
        }
    }
    void close_input()
    {
        if (to_ >= 0)
            close(to_);
        // Makes a second call harmless: the destructor calls this again after tests that closed
        // the input themselves.
        to_ = -1;
    }

    /* Exit status, or -1 (after killing it) when it does not end in time. */
    int wait_exit()
    {
        // Polls every 5 ms and counts the sleeps against kWaitMs. Once the engine has been
        // collected pid_ is -1, so a later call skips the loop and returns the stored status.
        for (int waited = 0; pid_ > 0; waited += 5) {
            int status;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                // An end by signal is reported the way shells do, as 128 plus the signal's number:
                // signal 11 gives 139, which no test takes for an ordinary exit.
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (r < 0 || waited >= kWaitMs) {
                kill(pid_, SIGKILL);
                // Collects the killed process so that it does not stay behind as a zombie.
                waitpid(pid_, &status, 0);
                pid_ = -1;
                exit_ = -1;
            } else {
                usleep(5000);
            }
        }
        return exit_;
    }
    /* What the engine wrote to its standard error, once it has ended. */
    std::string errors()
    {
        std::string s;
        char buf[1024];
        ssize_t n;
        // Reads until the engine's end of the pipe is closed, so before the engine has ended this
        // call would block.
        while ((n = read(err_, buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        return s;
    }

    /* One byte of the engine's output: EOF at its end or, with a failure, on a timeout. */
    int get()
    {
        // The buffer is used up, so the next piece is awaited. poll bounds the wait, which a plain
        // read would not; it also returns when the engine closes its end, and the read then gives
        // 0.
        if (pos_ == len_) {
            struct pollfd p = {from_, POLLIN, 0};
            if (poll(&p, 1, kWaitMs) <= 0) {
                ADD_FAILURE() << "no answer from the engine";
                return EOF;
            }
            ssize_t n = read(from_, buf_, sizeof buf_);
            if (n <= 0)
                return EOF;
            pos_ = 0;
            len_ = (size_t)n;
        }
        // The cast keeps a byte FF from looking like EOF.
        return (unsigned char)buf_[pos_++];
    }

    /* One output frame as the object reads it: its samples up to the closing ';'. */
    bool read_output(Encoding e, std::vector<float> &out)
    {
        out.clear();
        std::string word;
        bool end = false;
        while (!end) {
            if (e == Encoding::binary) {
                Atom a;
                int r = read_item(a);
                // An item other than a float has no place among the samples, so a symbol fails the
                // read, as the end of the output does.
                if (r < 0 || (r == 1 && !a.is_float()))
                    return false;
                end = r == 0;
                if (!end)
                    out.push_back((float)a.f);
            } else {
                if (!read_word(word))
                    return false;
                // read_word returns only non-empty words here, so back() is valid. A ';' may stand
                // alone or close the last sample: "0.5;" gives the sample and the end, ";" just
                // the end.
                end = word.back() == ';';
                if (end)
                    word.pop_back();
                if (!word.empty())
                    out.push_back(strtof(word.c_str(), nullptr));
            }
        }
        return true;
    }

    /* One message section as the object reads it. */
    bool read_section(Encoding e, std::vector<Message> &msgs)
    {
        // Collects atoms into cur until a ';' completes the message, and ends at a ';' with no
        // atoms before it. "a 1;" followed by ";" gives one message; a ";" at once gives none. The
        // frame's closing ';' must have been read already, or it would be taken for an empty
        // section.
        msgs.clear();
        Message cur;
        for (;;) {
            bool semi;
            if (e == Encoding::binary) {
                Atom a;
                int r = read_item(a);
                if (r < 0)
                    return false;
                semi = r == 0;
                if (!semi)
                    cur.push_back(a);
                else if (cur.empty())
                    return true; /* a ';' that opens the section or follows another */
            } else {
                std::string word;
                if (!read_word(word))
                    return false;
                if (word[0] == ';')
                    return true; /* a word that begins with ';' ends the section */
                semi = word.back() == ';';
                if (semi)
                    word.pop_back();
                cur.push_back(text_atom(word));
            }
            if (semi) {
                msgs.push_back(cur);
                cur.clear();
            }
        }
    }

  private:
    static void close_pair(int fds[2])
    {
        close(fds[0]);
        close(fds[1]);
    }
    /* 1 with an atom, 0 for a semicolon, -1 at the end. */
    int read_item(Atom &a)
    {
        // Bytes that are none of the three codes are passed over by going round the loop again.
        for (;;) {
            int c = get();
            if (c == EOF)
                return -1;
            if (c == 4)
                return 0;
            if (c == 1) {
                unsigned char b[4];
                for (unsigned char &x : b) {
                    int d = get();
                    if (d == EOF)
                        return -1;
                    x = (unsigned char)d;
                }
                float f;
                // The four bytes are the float as the engine had it in memory, so they are copied
                // and not converted.
                memcpy(&f, b, 4);
                a = F(f);
                return 1;
            }
            if (c == 2) {
                std::string name;
                // d is an int so that the closing zero, an ordinary byte and the end of the output
                // can all be told apart.
                for (int d; (d = get()) != 0;) {
                    if (d == EOF)
                        return -1;
                    name += (char)d;
                }
                a = Atom::symbol(name);
                return 1;
            }
        }
    }
    bool read_word(std::string &word)
    {
        // White space in front is skipped. The word ends at white space, which is consumed, or
        // right after a ';', which stays in the word; what follows a ';' is left for the next
        // call. Output that ends inside a word still gives that word, and false means that nothing
        // but white space was left.
        word.clear();
        int c;
        while ((c = get()) != EOF && isspace(c)) {
        }
        while (c != EOF && !isspace(c)) {
            word += (char)c;
            if (c == ';')
                break;
            c = get();
        }
        return !word.empty();
    }
    /* Enough of the object's tokenizer for the engine's plain answers: a word strtod
       reads whole is a number, unless it is hexadecimal, "inf" or "nan". */
    static Atom text_atom(const std::string &w)
    {
        char *end;
        double v = strtod(w.c_str(), &end);
        // strtod also accepts forms such as "0x10", "inf" and "nan", which the letters searched
        // for here rule out. The check for an empty word is needed because strtod stops at its
        // closing zero too and would make it the number 0.
        if (!w.empty() && *end == '\0' && w.find_first_of("xXnNiI") == std::string::npos)
            return F(v);
        return Atom::symbol(w);
    }

    // Positive while there is a process to collect, otherwise -1; exit_ then keeps the status for
    // later calls.
    pid_t pid_ = -1;
    int exit_ = -1;
    int to_ = -1, from_ = -1, err_ = -1;
    char buf_[4096];
    // The bytes of buf_ from pos_ up to len_ have been read from the pipe but not yet handed out.
    size_t pos_ = 0, len_ = 0;
};

/* A sample after one trip over the wire: itself in binary, "%g" of it read back in ASCII. */
float wire(Encoding e, float v)
{
    return e == Encoding::binary ? v : strtof(g_text(v).c_str(), nullptr);
}

/* What the object reads back for samples the engine got and returned times gain. */
std::vector<float> round_trip(Encoding e, const std::vector<float> &in, float gain = 1)
{
    std::vector<float> out(in.size());
    // Two trips with the gain between them, because in ASCII each trip rounds to six digits. For
    // 123.4567 and a gain of 0.5 the engine sees 123.457 and sends back 61.7285, where halving the
    // unrounded sample would start from 61.72835.
    for (size_t i = 0; i < in.size(); i++)
        out[i] = wire(e, wire(e, in[i]) * gain);
    return out;
}

// Comparing bit patterns tells -0 from 0, which comparing floats would not.
std::vector<uint32_t> bits(const std::vector<float> &v)
{
    std::vector<uint32_t> b(v.size());
    memcpy(b.data(), v.data(), v.size() * 4);
    return b;
}

struct Answer {
    // One block's output samples, channel after channel; msgs is the section that followed them.
    std::vector<float> out;
    std::vector<Message> msgs;
};

// The parameter is the encoding, so every test of this class runs once in binary and once in
// ASCII. A test calls start first, then block for each block it sends.
class ZvengineProcess : public ::testing::TestWithParam<Encoding> {
  protected:
    Encoding enc() const { return GetParam(); }

    /* Starts an engine as the object does: fifo priming frames, then the opening section. */
    void start(int nin, int nout, int fifo = 0, const char *sr = "48000.000000")
    {
        nin_ = nin;
        nout_ = nout;
        // A test may call start again: the new engine is started, then the previous one is shut
        // down by its destructor, which also reports it if it does not end.
        engine_ = std::make_unique<EngineProcess>(module_vector(enc(), nin, nout, sr));
        ASSERT_TRUE(engine_->running());
        // The priming frames go out before the opening section is read, so the engine may find
        // input waiting as soon as it is ready.
        for (int i = 0; i < fifo; i++)
            engine_->send(enc() == Encoding::binary ? kPrimingBinary : kPrimingAscii);
        ASSERT_TRUE(engine_->read_section(enc(), opening_));
    }
    /* One block: forwarded messages, the input frame, then the answer read back. */
    Answer block(const std::vector<Message> &msgs, const std::vector<float> &in)
    {
        std::string bytes;
        for (const Message &m : msgs)
            bytes += forwarded(enc(), m);
        // With a fifo of 0 the answer read below belongs to this very input; with more, to the
        // input sent that many blocks earlier.
        engine_->send(bytes + input_frame(enc(), nin_, in));
        Answer a;
        EXPECT_TRUE(engine_->read_output(enc(), a.out));
        EXPECT_EQ(a.out.size(), (size_t)nout_ * kBlock);
        // Brings a wrong-sized answer to the expected size after it has been reported, so that
        // tests can index the samples without running past the end.
        a.out.resize((size_t)nout_ * kBlock);
        EXPECT_TRUE(engine_->read_section(enc(), a.msgs));
        return a;
    }
    std::vector<float> silence() const { return std::vector<float>((size_t)nin_ * kBlock, 0.0f); }

    int nin_ = 0, nout_ = 0;
    std::unique_ptr<EngineProcess> engine_;
    std::vector<Message> opening_;
};

TEST_P(ZvengineProcess, ReadyComesFirst)
{
    // Three inputs, one output and two priming frames already sent. The opening section must still
    // hold "ready" alone, with the channel counts and the rate, and no answer to the priming
    // frames.
    start(3, 1, 2, "44100.000000");
    EXPECT_EQ(describe(opening_), describe({{S("ready"), F(3), F(1), F(44100)}}));
}

/* Each frame is answered, the priming frames too: every answer comes fifo blocks after its
   input, samples passed bit for bit, output channels past the inputs silent. */
TEST_P(ZvengineProcess, PassThroughIsExactAndLagsByFifo)
{
    const int fifo = 2;
    start(2, 3, fifo);
    std::vector<std::vector<float>> sent;
    for (int k = 0; k < 5; k++) {
        // The 0.37 steps do not fit binary fractions or, in places, six digits, so the ASCII run
        // meets real rounding. The special values set below cover the sign of zero, a denormal and
        // a number close to the largest float.
        std::vector<float> in = ramp(2 * kBlock, (float)k * 100 - 7.3f, 0.37f);
        in[3] = -0.0f;
        in[5] = 1e-40f; /* a denormal */
        in[7] = 3.0e38f;
        sent.push_back(in);
        Answer a = block({}, in);
        std::vector<float> want(2 * kBlock, 0.0f);
        // Blocks 0 and 1 get the answers to the two priming frames, which are silent; block 2 gets
        // the answer to sent[0].
        if (k >= fifo)
            want = round_trip(enc(), sent[k - fifo]);
        // Adds the third output channel, which has no input and must be silent.
        want.resize(3 * kBlock, 0.0f);
        EXPECT_EQ(bits(a.out), bits(want)) << "block " << k;
        EXPECT_TRUE(a.msgs.empty());
    }
}

struct MessageCase {
    const char *what;
    std::vector<Message> sent;
    std::vector<Message> answer;
};

TEST_P(ZvengineProcess, MessagesAnsweredInTheirBlock)
{
    // The meter's messages come last even when "meter" was sent first, because they report on the
    // frame, which follows all the messages. A "list" gets the same answer as any unknown word.
    const MessageCase cases[] = {
        {"ping", {{S("ping"), F(1), F(2)}}, {{S("pong"), F(1), F(2)}}},
        {"bare ping", {{S("ping")}}, {{S("pong")}}},
        {"ping with symbols", {{S("ping"), S("a"), F(-0.5)}}, {{S("pong"), S("a"), F(-0.5)}}},
        {"echo", {{S("echo"), S("hello"), F(3)}}, {{S("hello"), F(3)}}},
        {"echo of a list", {{S("echo"), F(1), F(2)}}, {{F(1), F(2)}}},
        {"bare echo", {{S("echo")}}, {}},
        {"unknown", {{S("foo"), F(1)}}, {{S("error"), S("unknown"), S("foo")}}},
        {"list", {{S("list"), F(1), F(2)}}, {{S("error"), S("unknown"), S("list")}}},
        {"gain without a number", {{S("gain"), S("x")}}, {{S("error"), S("badargs"), S("gain")}}},
        {"osc with one number", {{S("osc"), F(440)}}, {{S("error"), S("badargs"), S("osc")}}},
        {"meter", {{S("meter"), F(1)}}, {{S("meter"), F(1), F(0)}, {S("meter"), F(2), F(0)}}},
        {"quiet ones",
         {{S("gain"), F(2)}, {S("osc"), F(0), F(0)}, {S("work"), F(50)}, {S("meter"), F(0)}},
         {}},
        {"order kept, meter last",
         {{S("meter"), F(1)}, {S("ping"), S("a")}, {S("ping"), S("b")}},
         {{S("pong"), S("a")},
          {S("pong"), S("b")},
          {S("meter"), F(1), F(0)},
          {S("meter"), F(2), F(0)}}},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each case, so a gain, an oscillator or a meter switched on by one case
        // cannot reach the next.
        start(2, 2);
        Answer a = block(c.sent, silence());
        EXPECT_EQ(describe(a.msgs), describe(c.answer));
        // The input is silent, so none of these messages may put sound into the output, not even a
        // gain of 2 or an oscillator of amplitude 0.
        EXPECT_EQ(bits(a.out), bits(std::vector<float>(2 * kBlock, 0.0f)));
    }
}

/* A message takes effect for the frame it came in front of, and stays. */
TEST_P(ZvengineProcess, GainAppliesFromItsOwnFrame)
{
    start(2, 2, 0);
    // Multiples of 1/64 from -1 up to just below 1 fit in six digits, but their halves may not:
    // 0.4921875 needs seven. So the expected halves go through round_trip as well.
    const std::vector<float> x = ramp(2 * kBlock, -1, 1.0f / 64);
    const std::vector<float> same = round_trip(enc(), x), half = round_trip(enc(), x, 0.5f);
    EXPECT_EQ(block({}, x).out, same);
    EXPECT_EQ(block({{S("gain"), F(0.5)}}, x).out, half);
    EXPECT_EQ(block({}, x).out, half);
    EXPECT_EQ(block({{S("gain"), F(1)}}, x).out, same);
}

TEST_P(ZvengineProcess, MeterReportsEachChannelsRms)
{
    start(2, 3);
    // Channel 1 is a constant 0.5 with an RMS of 0.5. Channel 2 alternates between 0.25 and -0.25:
    // its mean is 0 but its RMS is 0.25, so a meter that averaged the samples would be caught.
    // Channel 3 has no input and reports 0.
    std::vector<float> x(2 * kBlock, 0.5f);
    for (int i = 0; i < kBlock; i++)
        x[kBlock + i] = i % 2 ? 0.25f : -0.25f;
    Answer a = block({{S("meter"), F(1)}}, x);
    EXPECT_EQ(describe(a.msgs), describe({{S("meter"), F(1), F(0.5)},
                                          {S("meter"), F(2), F(0.25)},
                                          {S("meter"), F(3), F(0)}}));
    // The meter stays on without being asked again, with one message for each of the three output
    // channels, until "meter 0".
    EXPECT_EQ(block({}, x).msgs.size(), 3u);
    EXPECT_TRUE(block({{S("meter"), F(0)}}, x).msgs.empty());
}

/* The sine keeps its phase from block to block and goes when its amplitude is 0. */
TEST_P(ZvengineProcess, OscIsContinuousAndRemovable)
{
    start(0, 2);
    const double freq = 1000, amp = 0.5, sr = 48000; /* 4/3 cycles per block */
    Answer first = block({{S("osc"), F(freq), F(amp)}}, {});
    Answer second = block({}, {});
    // 4/3 cycles per block leave the phase away from zero at the boundary: sample 64 should be
    // about 0.433, where an oscillator restarted with each block would give 0. The tolerance
    // leaves room for single precision and for six-digit text.
    for (int n = 0; n < 2 * kBlock; n++) {
        const Answer &a = n < kBlock ? first : second;
        double want = amp * sin(2 * kPi * freq * n / sr);
        for (int c = 0; c < 2; c++)
            ASSERT_NEAR(a.out[(size_t)c * kBlock + n % kBlock], want, 1e-5) << "sample " << n;
    }
    Answer off = block({{S("osc"), F(freq), F(0)}}, {});
    EXPECT_EQ(bits(off.out), bits(std::vector<float>(2 * kBlock, 0.0f)));
}

TEST_P(ZvengineProcess, EndsWhenItsInputEnds)
{
    start(1, 1, 1);
    // With one priming frame sent, this reads the priming frame's answer; the one to the silent
    // frame is still to come when the input closes.
    block({}, silence());
    engine_->close_input();
    std::vector<float> out;
    std::vector<Message> msgs;
    EXPECT_TRUE(engine_->read_output(enc(), out));   /* the answer to the block's own frame, */
    EXPECT_TRUE(engine_->read_section(enc(), msgs)); /* queued behind the priming frame's */
    int c;
    // In ASCII, white space may follow the last ';', since read_word stops right at it.
    while ((c = engine_->get()) != EOF && isspace(c)) {
    }
    EXPECT_EQ(c, EOF);
    EXPECT_EQ(engine_->wait_exit(), 0);
}

TEST_P(ZvengineProcess, MalformedFrameEndsWithAnError)
{
    start(1, 1);
    // A complete frame of the wrong kind: a symbol item in binary, a word that is no number in
    // ASCII. Closing the input afterwards does not turn it into an ordinary end, which would exit
    // with 0.
    engine_->send(enc() == Encoding::binary ? kSemi + item_symbol("x") + kSemi : ";\nabc\n;\n");
    engine_->close_input();
    EXPECT_EQ(engine_->wait_exit(), 1);
    EXPECT_NE(engine_->errors().find("malformed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Encodings, ZvengineProcess,
                         ::testing::Values(Encoding::binary, Encoding::ascii),
                         [](const ::testing::TestParamInfo<Encoding> &i) {
                             return std::string(encoding_name(i.param));
                         });

/* The extra word "rt" puts the engine's thread under SCHED_FIFO where the system grants
   it and says so on stderr where it does not; either way the engine answers as usual.
   Other extra words change nothing. */
TEST(ZvengineProgram, RtWordAsksForRealTimeScheduling)
{
    struct Case {
        const char *word;
        bool asks;
    } cases[] = {{"rt", true}, {"RT", false}, {"fast", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<std::string> argv = module_vector(Encoding::binary, 1, 1, "48000.000000");
        argv.push_back(c.word);
        EngineProcess e(argv);
        ASSERT_TRUE(e.running());
        std::vector<Message> opening;
        ASSERT_TRUE(e.read_section(Encoding::binary, opening)); /* it runs: its set-up is over */
        // Asked while the engine is still waiting for input; after close_input the process may be
        // gone. A new process inherits its starter's policy, so the SCHED_OTHER expected of the
        // other words holds when the tests themselves run under it.
        int policy = sched_getscheduler(e.pid());
        e.close_input();
        EXPECT_EQ(e.wait_exit(), 0);
        std::string errors = e.errors();
        // The message must stand at the very start of the error text, so nothing else may have
        // been printed before it.
        bool refused = errors.find("zvsched: rt: real-time scheduling refused (") == 0;
        if (c.asks)
            EXPECT_TRUE(policy == SCHED_FIFO || refused)
                << "policy " << policy << ", stderr: " << errors;
        else
            EXPECT_TRUE(policy == SCHED_OTHER && errors.empty())
                << "policy " << policy << ", stderr: " << errors;
    }
}

/* A directory of its own for files a test makes, removed at the end. */
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be an array and not a
        // pointer to a literal. If it fails, path stays empty and the test checks for that.
        char tmpl[] = "/tmp/zvengine_test.XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    ~TempDir()
    {
        // The form that takes an error code does not throw on a failed removal, which a destructor
        // must not let out.
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

TEST(ZvengineProgram, BadStartsExitNonzeroWithAReason)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The name without its suffix, as -schedlib takes it; the file itself is made with ".m_amd64",
    // so the engine finds it and then fails to load it.
    const std::string junk = (dir.path / "junk").string();
    FILE *f = fopen((junk + ".m_amd64").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("not a library\n", f);
    fclose(f);
    struct {
        const char *what;
        std::vector<std::string> args;
        // 2 for a command line the engine cannot use, 1 for a library that is missing or does not
        // load.
        int exit;
        std::string reason;
    } cases[] = {
        {"no scheduler library named", {"-r", "48000"}, 2, "no scheduler library"},
        {"scheduler library missing",
         {"-schedlib", "/nonexistent/zvsched"},
         1,
         "can't find /nonexistent/zvsched.m_amd64"},
        {"not a library", {"-schedlib", junk}, 1, "can't load " + junk + ".m_amd64"},
        {"bad option value",
         {"-schedlib", kSchedlib, "-inchannels", "many"},
         2,
         "bad value for -inchannels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EngineProcess p(with({kExe}, c.args));
        ASSERT_TRUE(p.running());
        p.close_input();
        EXPECT_EQ(p.wait_exit(), c.exit);
        std::string err = p.errors();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

/* With no ".m_amd64" file the ".dll" one is loaded. */
TEST(ZvengineProgram, LoadsTheDllWhenAlone)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The copy is the only file in the directory, so the ".m_amd64" name is not there to be found
    // first.
    std::filesystem::copy_file(kSchedlib + ".m_amd64", dir.path / "zvsched.dll");
    // Declared after dir, so the engine is ended before the directory with its library is removed.
    EngineProcess p(
        module_vector(Encoding::binary, 1, 1, "48000.000000", (dir.path / "zvsched").string()));
    ASSERT_TRUE(p.running());
    std::vector<Message> opening;
    ASSERT_TRUE(p.read_section(Encoding::binary, opening));
    // A "ready" section with the right numbers shows that the library was found under its ".dll"
    // name, loaded and running.
    EXPECT_EQ(describe(opening), describe({{S("ready"), F(1), F(1), F(48000)}}));
}

#endif

} // namespace
