/* The engine stream seen from the object, without an engine: binary items,
   message sections in both encodings with their delivery, and forwarding. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include "zvengine.h"
#include "zvobject.h"

using namespace zvtest;

namespace {

// Takes ints so that values such as 0xff and embedded zeros can be listed directly; a string
// literal passed as a C string would end at its first zero.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s.push_back((char)c);
    return s;
}

// Tag byte 1, then the four bytes of the float as they lie in memory, so the item has the byte
// order of the machine running the test.
std::string float_item(float f)
{
    std::string s(1, '\x01');
    s.append((const char *)&f, 4);
    return s;
}

std::string symbol_item(const std::string &name)
{
    // The closing zero byte is added as a one-character string, because appending the literal "\0"
    // would add nothing.
    return "\x02" + name + std::string(1, '\0');
}

#ifndef _WIN32
/* A read stream over a copy of the bytes; closes itself. */
struct ReadStream {
    // fmemopen reads straight from this buffer and makes no copy, so the string has to live
    // unchanged as long as the stream does.
    std::string data;
    FILE *f;
    explicit ReadStream(const std::string &d) : data(d)
    {
        f = fmemopen(data.empty() ? nullptr : &data[0], data.size(), "rb");
        if (data.empty())
            f = fmemopen(nullptr, 1, "rb"); /* an empty stream */
    }
    ~ReadStream() { fclose(f); }
};

/* A write stream that collects bytes. */
struct WriteStream {
    char *buf = nullptr;
    size_t size = 0;
    // Must stay below buf and size: members are initialized in order of declaration, and
    // open_memstream keeps the addresses of both to fill them in.
    FILE *f = open_memstream(&buf, &size);
    ~WriteStream()
    {
        if (f)
            fclose(f);
        // Only after fclose, which still writes out what is buffered and may move the block; the
        // block belongs to the caller and is not freed by the stream.
        free(buf);
    }
    size_t written() const { return size; } /* bytes that left the stream's buffer */
    std::string text()
    {
        // buf and size are brought up to date only by a flush or a close, so reading them without
        // this would miss the latest bytes.
        fflush(f);
        return std::string(buf, size);
    }
};
#else
/* Windows has no memory streams: a binary temporary file, removed when closed ("D"). */
FILE *temp_stream()
{
    char dir[MAX_PATH], path[MAX_PATH];
    // With 0 as its number GetTempFileNameA picks a free name and creates the file, so the fopen
    // below opens an existing empty file. On failure the result is null.
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "zvs", 0, path))
        return nullptr;
    // "b" keeps line feeds and other bytes as they are, and "+" lets the same stream be written
    // and then read.
    return fopen(path, "w+bD");
}

/* A read stream over a copy of the bytes; closes itself. */
struct ReadStream {
    FILE *f = temp_stream();
    explicit ReadStream(const std::string &d)
    {
        fwrite(d.data(), 1, d.size(), f);
        // A stream open for both needs a positioning call between writing and reading; this one
        // also takes it back to the first byte.
        rewind(f);
    }
    ~ReadStream() { fclose(f); }
};

/* A write stream that collects bytes. */
struct WriteStream {
    FILE *f = temp_stream();
    ~WriteStream()
    {
        if (f)
            fclose(f);
    }
    // Asks for the length of the file itself, so bytes still in the stream's buffer do not count,
    // just as in the memory stream.
    size_t written() const { return (size_t)_filelengthi64(_fileno(f)); }
    std::string text()
    {
        fflush(f);
        // The write position is the length of what was written. It is kept so that the stream can
        // be put back there after reading, and later writes append.
        long end = ftell(f);
        std::string out(end > 0 ? (size_t)end : 0, '\0');
        rewind(f);
        // Cut to the count really read, so a short read leaves no zero bytes at the end.
        out.resize(fread(&out[0], 1, out.size(), f));
        fseek(f, end, SEEK_SET);
        return out;
    }
};
#endif

std::string pending_text(zv_tilde *x)
{
    // A tick may swap x->pending for another buffer, so call this with the critical section held
    // or with no tick due.
    return atoms_text(zvbinbuf_getvec(x->pending), zvbinbuf_getnatom(x->pending));
}

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override { zv_class(); }
    // The wait comes first, since a tick still due would otherwise run on a freed object. A test
    // that frees x itself must set it to null, or it would be freed twice here.
    void TearDown() override
    {
        hostrt_clocks_wait_idle();
        if (x)
            free_object(x);
    }
    // Overwrites x without freeing it, so a test that makes several objects frees each one before
    // the next.
    zv_tilde *make(const std::string &args)
    {
        x = new_object(args);
        return x;
    }
    /* Reads one section with the critical section held, so no tick swaps pending
       before it is looked at; then lets the tick deliver. */
    int read_section(const std::string &data, std::string *pending)
    {
        ReadStream in(data);
        critical_enter(0);
        int ok = zv_tilde_readmessages(x, in.f);
        *pending = pending_text(x);
        // From here the tick may run. The wait after it means that a caller finds the section
        // delivered, and pending swapped, on return.
        critical_exit(0);
        hostrt_clocks_wait_idle();
        return ok;
    }
    zv_tilde *x = nullptr;
};

} // namespace

TEST(ZvTildeItems, WritersMakeExactBytes)
{
    // The expected bytes are little-endian: 1.0f is 0x3f800000 and comes out as 00 00 80 3f, 2.5f
    // is 0x40200000 and comes out as 00 00 20 40. The lambdas capture nothing, which is what lets
    // them stand as plain function pointers.
    struct Case {
        const char *what;
        void (*write)(FILE *);
        std::string expected;
    } cases[] = {
        {"float 1", [](FILE *f) { zv_tilde_putfloat(1.0f, f); }, bytes({1, 0, 0, 0x80, 0x3f})},
        {"float 2.5", [](FILE *f) { zv_tilde_putfloat(2.5f, f); }, bytes({1, 0, 0, 0x20, 0x40})},
        {"symbol foo", [](FILE *f) { zv_tilde_putsymbol(gensym("foo"), f); },
         bytes({2, 'f', 'o', 'o', 0})},
        {"empty symbol", [](FILE *f) { zv_tilde_putsymbol(gensym(""), f); }, bytes({2, 0})},
        {"semicolon", [](FILE *f) { zv_tilde_putsemi(f); }, bytes({4})},
    };
    for (const Case &c : cases) {
        WriteStream out;
        c.write(out.f);
        EXPECT_EQ(out.text(), c.expected) << c.what;
    }
}

TEST(ZvTildeItems, GetatomReadsItemsAndStopsAtFaults)
{
    // These are plain tests without the fixture, so the class setup that SetUp does elsewhere is
    // done by hand.
    zv_class();
    struct Case {
        const char *what;
        std::string in;
        std::string atoms; /* what the reads give until the first 0 */
    } cases[] = {
        {"semicolon", bytes({4}), ";"},
        {"float", float_item(1.0f), "1"},
        {"symbol", symbol_item("foo"), "foo"},
        {"empty symbol", bytes({2, 0}), ""},
        {"stray bytes skipped", bytes({0, 3, 5, 0xff, 0x80}) + bytes({4}), ";"},
        {"float cut short", bytes({1, 0, 0, 0x80}), ""},
        {"symbol with no zero byte", bytes({2, 'a', 'b'}), ""},
        {"items in a row", symbol_item("a") + float_item(-0.5f) + bytes({4}), "a -0.5 ;"},
        {"4095-character symbol", symbol_item(std::string(4095, 'y')), std::string(4095, 'y')},
    };
    for (const Case &c : cases) {
        ReadStream in(c.in);
        std::vector<t_atom> got;
        t_atom a;
        // The read gives 0 both at the end of the stream and at an item cut short, so a broken
        // item adds no atom and ends the loop. Stray bytes between items do not end it; they are
        // passed over inside the call.
        while (zv_tilde_getatom(&a, in.f))
            got.push_back(a);
        EXPECT_EQ(atoms_text(got.data(), (long)got.size()), c.atoms) << c.what;
    }
}

TEST(ZvTildeItems, OverlongSymbolFailsAfterConsuming4096Bytes)
{
    zv_class();
    // One character more than the longest symbol that can be read, which the table above has at
    // 4095.
    ReadStream in(symbol_item(std::string(4096, 'z')) + bytes({4}));
    t_atom a;
    // A type set beforehand, so that a write to the atom by the failing call would show.
    a.a_type = A_LONG;
    EXPECT_EQ(zv_tilde_getatom(&a, in.f), 0);
    EXPECT_EQ(a.a_type, A_LONG) << "out untouched on failure";
    // The tag and 4096 characters are gone; the symbol's zero byte and the semicolon item are
    // still unread.
    EXPECT_EQ(ftell(in.f), 1 + 4096);
}

TEST_F(StreamTest, BinarySectionCollectsAndDelivers)
{
    Capture cap;
    make("");
    std::string pending;
    // The first 4 after "b" closes that message. The second finds no message open and ends the
    // section, which is why pending shows only two semicolons.
    int ok = read_section(
        symbol_item("a") + float_item(1) + bytes({4}) + symbol_item("b") + bytes({4, 4}), &pending);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(pending, "a 1 ; b ;");
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"out: anything a 1", "out: anything b"}));
    EXPECT_EQ(zvbinbuf_getnatom(x->pending), 0) << "the tick swapped in an empty buffer";
    // The tick has cleared the mark that it is scheduled, so the next section can schedule one
    // again.
    EXPECT_EQ(x->clock_set.load(), 0);
}

TEST_F(StreamTest, SectionTable)
{
    // In binary a semicolon with no message open ends the section. In ASCII a word that begins
    // with ';' does: in "foo 1 ;" the space makes the ';' a word of its own, which closes the
    // message and the section at once, and in ";abc" the text behind it stays pending. A comma is
    // an atom inside the message and does not split it. A stream that ends early gives 0, and what
    // was read stays in pending undelivered.
    struct Case { // NOLINT(clang-analyzer-optin.performance.Padding): a table, laid out to read
        const char *what;
        bool ascii;
        std::string in;
        int result;
        std::string pending;
        std::vector<std::string> delivered;
    } cases[] = {
        {"binary empty section", false, bytes({4}), 1, "", {}},
        {"binary float alone", false, float_item(3) + bytes({4, 4}), 1, "3 ;", {"out: float 3"}},
        {"binary list",
         false,
         float_item(1) + float_item(2) + float_item(3) + bytes({4, 4}),
         1,
         "1 2 3 ;",
         {"out: list 1 2 3"}},
        {"binary ends mid-section", false, symbol_item("a") + float_item(1), 0, "a 1", {}},
        {"ascii message then lone ;", true, "foo 1;\n;\n", 1, "foo 1 ;", {"out: anything foo 1"}},
        {"ascii empty section", true, ";\n", 1, "", {}},
        {"ascii ;abc closes and leaves abc", true, ";abc", 1, "; abc", {}},
        {"ascii white space before ; ends the section",
         true,
         "foo 1 ;\n",
         1,
         "foo 1 ;",
         {"out: anything foo 1"}},
        {"ascii float alone", true, "2.5;\n;\n", 1, "2.5 ;", {"out: float 2.5"}},
        {"ascii list and comma", true, "1 2, 3;\n;\n", 1, "1 2 , 3 ;", {"out: list 1 2 , 3"}},
        {"ascii word of more atoms than a word usually has",
         true,
         "a 1,2,3,4,5,6,7,8,9;\n;\n",
         1,
         "a 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9 ;",
         {"out: anything a 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9"}},
        {"ascii ends mid-section", true, "foo 1", 0, "foo 1", {}},
        {"ascii nothing at all", true, "", 0, "", {}},
    };
    for (const Case &c : cases) {
        Capture cap;
        make(c.ascii ? "-ascii" : "");
        // The counter runs on over all cases, so each one looks at the difference.
        int64_t ticks = hostrt_clock_deliveries();
        std::string pending;
        EXPECT_EQ(read_section(c.in, &pending), c.result) << c.what;
        EXPECT_EQ(pending, c.pending) << c.what;
        EXPECT_EQ(cap.lines(), c.delivered) << c.what;
        EXPECT_EQ(hostrt_clock_deliveries() - ticks, c.result ? 1 : 0)
            << c.what << ": a complete section schedules one tick, a broken one none";
        free_object(x);
        x = nullptr;
    }
}

/* A tick that finds nothing new since its last swap skips the swap; a message that
   arrives while such a tick runs, after a run of empty sections, is still delivered
   by the scheduler on its own, with no later section to schedule another tick. */
TEST_F(StreamTest, MessageAfterEmptySectionsIsDeliveredWithoutALaterSection)
{
    for (bool ascii : {false, true}) {
        Capture cap;
        make(ascii ? "-ascii" : "");
        // The shortest complete section in each encoding. It carries no message, but it still
        // schedules a tick.
        std::string empty = ascii ? std::string(";\n") : bytes({4});
        for (int round = 0; round < 200; round++) {
            // 50 to 56 empty sections, a different number from round to round, so that the message
            // meets the running ticks at shifting moments. The critical section is released after
            // each one to let ticks in.
            for (int i = 0; i < 50 + round % 7; i++) { /* ticks in flight meanwhile */
                ReadStream in(empty);
                critical_enter(0);
                ASSERT_EQ(zv_tilde_readmessages(x, in.f), 1);
                critical_exit(0);
            }
            std::string msg = ascii ? "m " + std::to_string(round) + ";\n;\n"
                                    : symbol_item("m") + float_item((float)round) + bytes({4, 4});
            ReadStream in(msg);
            critical_enter(0);
            ASSERT_EQ(zv_tilde_readmessages(x, in.f), 1);
            critical_exit(0);
            std::string want = "out: anything m " + std::to_string(round);
            // Nothing more is sent until the message has come out, so no later section can carry a
            // lost one along. A loss ends the test in the round where it happens.
            ASSERT_TRUE(cap.wait_for(want)) << (ascii ? "ascii" : "binary") << " round " << round;
        }
        hostrt_clocks_wait_idle();
        // 200 rounds, 200 lines: this catches a message delivered twice, which the wait in the
        // loop would not notice, and output made by an empty section.
        EXPECT_EQ(cap.lines().size(), 200u) << "each message once";
        free_object(x);
        x = nullptr;
    }
}

TEST_F(StreamTest, AsciiLeftoverAfterLastSemicolonHeadsTheNextSection)
{
    Capture cap;
    make("-ascii");
    // The first section ends at its ';' and leaves "abc" without a closing semicolon. The second
    // appends "1 2 ;" to the same buffer, so the tick sees one message, abc 1 2.
    ReadStream first(";abc"), second("1 2;\n;\n");
    critical_enter(0); /* both sections land before the tick runs */
    EXPECT_EQ(zv_tilde_readmessages(x, first.f), 1);
    EXPECT_EQ(zv_tilde_readmessages(x, second.f), 1);
    critical_exit(0);
    hostrt_clocks_wait_idle();
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"out: anything abc 1 2"}));
}

TEST_F(StreamTest, AsciiWordCutAt4095LosesTheNextCharacter)
{
    make("-ascii");
    std::string pending;
    /* the ';' right after 4095 characters is lost, so the message runs on */
    std::string word(4095, 'w');
    // The word is cut once it has 4095 characters, and the character that comes next is dropped.
    // Here that is the ';', so "next" becomes an argument of the same message instead of a message
    // of its own.
    EXPECT_EQ(read_section(word + ";next;\n;\n", &pending), 1);
    EXPECT_EQ(pending, word + " next ;");
    /* a word of 4094 keeps its ';' */
    std::string shorter(4094, 'v');
    // 4094 characters and the ';' make exactly 4095, so nothing is cut. The same object can be
    // used again because the tick of the first section has emptied pending.
    EXPECT_EQ(read_section(shorter + ";\n;\n", &pending), 1);
    EXPECT_EQ(pending, shorter + " ;");
}

TEST_F(StreamTest, TickMakesOutletCallsOutsideTheCriticalSection)
{
    make("");
    /* another thread must be able to take the critical section during the outlet
       call: if the tick held it, the helper thread would block until the timeout */
    static std::atomic<int> outside{0}, calls{0};
    // Statics, because a lambda without captures can reach them; they outlive the test, so each
    // run sets them back.
    outside = 0;
    calls = 0;
    hostrt_set_outlet_hook(
        [](void *, t_object *, int, int, t_symbol *, long, const t_atom *) {
            calls++;
            // launch::async forces a real second thread. Without it the work could be deferred,
            // and wait_for would then never report it ready.
            auto other = std::async(std::launch::async, [] {
                critical_enter(0);
                critical_exit(0);
            });
            if (other.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                outside++;
        },
        nullptr);
    ReadStream in(symbol_item("m") + bytes({4, 4}));
    EXPECT_EQ(zv_tilde_readmessages(x, in.f), 1);
    // The hook must stay set until the tick has made its call, so the wait comes before the hook
    // is taken away.
    hostrt_clocks_wait_idle();
    hostrt_set_outlet_hook(nullptr, nullptr);
    // Exactly one call, so that the count of 1 below speaks for every outlet call made.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(outside.load(), 1);
}

TEST_F(StreamTest, ForwardingTable)
{
    // The table holds pointers into these two strings, so they have to live as long as it does.
    const std::string long_selector(5000, 's'), long_digits(5000, '1');
    // A binary long becomes a float: just above 2^32 floats lie 512 apart, so 2^32+1 is sent as
    // 4294967296. ASCII text is held to 4095 characters before the ";\n". A selector that looks
    // like a number spends one of them on its backslash, leaving 4094 digits, and a selector of
    // 5000 leaves no room for its arguments. Each ASCII argument is led by a space: the comma
    // leaves only its space, hence the two before the 2, and the space of the last semicolon is
    // taken back.
    struct Case {
        const char *what;
        bool ascii;
        const char *sel;
        std::vector<t_atom> args;
        std::string expected;
    } cases[] = {
        {"binary foo 1 2.5 bar",
         false,
         "foo",
         {lng(1), flt(2.5), sym("bar")},
         symbol_item("foo") + float_item(1) + float_item(2.5f) + symbol_item("bar") + bytes({4})},
        {"ascii foo 1 2.5 bar", true, "foo", {lng(1), flt(2.5), sym("bar")}, "foo 1 2.5 bar;\n"},
        {"binary long 2^32+1 as nearest float",
         false,
         "n",
         {lng(4294967297LL)},
         symbol_item("n") + float_item(4294967296.0f) + bytes({4})},
        /* a long in ASCII is its whole value, never its low 32 bits */
        {"ascii long 2^32+1 whole", true, "n", {lng(4294967297LL)}, "n 4294967297;\n"},
        {"ascii long 2^31 stays positive", true, "n", {lng(2147483648LL)}, "n 2147483648;\n"},
        {"ascii long 2^40 and -2^31-1",
         true,
         "n",
         {lng(1099511627776LL), lng(-2147483649LL)},
         "n 1099511627776 -2147483649;\n"},
        {"ascii long extremes",
         true,
         "n",
         {lng(INT64_MAX), lng(INT64_MIN)},
         "n 9223372036854775807 -9223372036854775808;\n"},
        {"binary long 2^40 as nearest float",
         false,
         "n",
         {lng(1099511627776LL)},
         symbol_item("n") + float_item(1099511627776.0f) + bytes({4})},
        {"ascii float 0.1", true, "f", {flt(0.1)}, "f 0.1;\n"},
        {"ascii no arguments", true, "bang", {}, "bang;\n"},
        {"binary comma and semicolon write nothing",
         false,
         "c",
         {t_atom{A_COMMA, {0}}, t_atom{A_SEMI, {0}}},
         symbol_item("c") + bytes({4})},
        /* a space before the ';' would end the engine's section instead */
        {"ascii comma and semicolon leave their space, but none before the ';'",
         true,
         "c",
         {t_atom{A_COMMA, {0}}, lng(2), t_atom{A_SEMI, {0}}},
         "c  2;\n"},
        {"ascii number-like symbols get a backslash in front",
         true,
         "5",
         {sym("-1e3"), sym(".5"), sym("1e"), flt(7)},
         "\\5 \\-1e3 \\.5 1e 7;\n"},
        {"ascii dollars are escaped", true, "$1", {sym("a$2"), sym("$")}, "\\$1 a\\$2 \\$;\n"},
        {"ascii a number-like selector cut to fit stays a symbol",
         true,
         long_digits.c_str(),
         {},
         "\\" + std::string(4094, '1') + ";\n"},
        {"ascii empty selector is not sent", true, "", {lng(1)}, ""},
        {"ascii empty symbol argument is not sent", true, "a", {sym("")}, ""},
        {"binary empty symbols travel",
         false,
         "",
         {sym("")},
         symbol_item("") + symbol_item("") + bytes({4})},
        {"ascii selector of 5000 cut to 4095, no arguments",
         true,
         long_selector.c_str(),
         {lng(1)},
         std::string(4095, 's') + ";\n"},
        {"binary selector of 5000 sent whole",
         false,
         long_selector.c_str(),
         {},
         symbol_item(long_selector) + bytes({4})},
        {"ascii escapes white space", true, "a b", {sym("c\td")}, "a\\ b c\\\td;\n"},
        {"ascii escapes ; , and backslash",
         true,
         "x;y",
         {sym("p,q"), sym("r\\s")},
         "x\\;y p\\,q r\\\\s;\n"},
        {"binary symbols travel raw",
         false,
         "a b",
         {sym("x;y")},
         symbol_item("a b") + symbol_item("x;y") + bytes({4})},
    };
    for (const Case &c : cases) {
        make(c.ascii ? "-ascii" : "");
        WriteStream out;
        // A plain stream in the place of the engine's pipe is enough for the object to forward, so
        // no process is needed.
        x->to_engine.store(out.f);
        zv_tilde_anything(x, gensym(c.sel), (long)c.args.size(),
                          const_cast<t_atom *>(c.args.data()));
        // Taken back before the object is freed: the stream belongs to WriteStream, which closes
        // it itself.
        x->to_engine.store(nullptr);
        EXPECT_EQ(out.text(), c.expected) << c.what;
        free_object(x);
        x = nullptr;
    }
}

TEST_F(StreamTest, AsciiArgumentsStopFittingNearTheBufferEnd)
{
    make("-ascii");
    WriteStream out;
    x->to_engine.store(out.f);
    /* a selector of 4000 leaves 96 bytes: one space, then a symbol must be
       shorter than 95 - 20; longer ones leave only their space */
    std::string sel(4000, 'k');
    std::vector<t_atom> args = {sym(std::string(74, 'a').c_str()), sym("b")};
    zv_tilde_anything(x, gensym(sel.c_str()), (long)args.size(), args.data());
    std::vector<t_atom> args2 = {sym(std::string(75, 'a').c_str()), lng(5)};
    zv_tilde_anything(x, gensym(sel.c_str()), (long)args2.size(), args2.data());
    x->to_engine.store(nullptr);
    /* first: 96 free, a space leaves 95; 74 < 95 - 20 fits; then 20 free: b gets
       only its space, dropped before the ';'. second: 75 does not fit, its space
       stays, and 5 follows */
    std::string text = out.text();
    // The text is compared as a whole, but a failure prints it only from character 3990, ten
    // before the end of the first selector, to keep the message readable.
    EXPECT_TRUE(text == sel + " " + std::string(74, 'a') + ";\n" + sel + "  5;\n")
        << text.substr(3990);
}

TEST_F(StreamTest, AsciiSymbolsReachTheEngineLibraryAsTheSameSymbols)
{
    // Names that could be read as something else: numbers and near-numbers, dollars, separators,
    // white space and backslashes. "12\\" and "\\" end in a backslash, which must not swallow the
    // ';' or space written behind them.
    const char *const names[] = {"5",    "-1e3", "007",  ".5", "-.5", "1.", "1e+2", "$1",  "a$1",
                                 "$",    "$a",   "-",    "+1", "1e",  "e5", "a b",  "x;y", "p,q",
                                 "r\\s", "\\",   "12\\", "\t", "a\n", ";",  ",",    " ",   "\\$1"};
    make("-ascii");
    for (const char *name : names) {
        for (bool as_selector : {true, false}) {
            SCOPED_TRACE(std::string("[") + name + "] as " +
                         (as_selector ? "selector" : "argument"));
            WriteStream out;
            x->to_engine.store(out.f);
            t_atom arg = sym(name);
            if (as_selector)
                zv_tilde_anything(x, gensym(name), 0, nullptr);
            else
                zv_tilde_anything(x, gensym("sel"), 1, &arg);
            // If the text of the name upset the reader, this second message would be merged or
            // lost, so it checks that the first one ended where it should.
            zv_tilde_anything(x, gensym("next"), 0, nullptr); /* the stream goes on */
            x->to_engine.store(nullptr);
            /* the section's end and a frame of one input channel, as a block brings */
            ReadStream in(out.text() + ";\n0.25\n;\n");
            WriteStream answers;
            zve::Stream engine(in.f, answers.f, zve::Encoding::ascii, 1, 0);
            ASSERT_TRUE(engine.write_opening({}));
            std::vector<zve::Message> msgs;
            // Filled with -1, a value the input does not contain, so the 0.25 found below must
            // have been read from the stream.
            std::vector<float> frame(zve::kBlockSize, -1);
            ASSERT_TRUE(engine.read_block(msgs, frame.data())) << out.text();
            zve::Message first =
                as_selector ? zve::Message{zve::Atom::symbol(name)}
                            : zve::Message{zve::Atom::symbol("sel"), zve::Atom::symbol(name)};
            EXPECT_EQ(msgs, (std::vector<zve::Message>{first, {zve::Atom::symbol("next")}}))
                << out.text();
            // The sample arrives only if the reader took the end of the message section at the
            // right place and went on to the audio.
            EXPECT_EQ(frame[0], 0.25f);
        }
    }
}

TEST_F(StreamTest, AsciiLongsReachTheEngineLibraryWhole)
{
    /* beyond 32 bits a long is still the number it was, not its low 32 bits */
    const int64_t values[] = {1099511627776LL, 4294967297LL, 2147483648LL,
                              -2147483649LL,   -7,           9007199254740993LL};
    make("-ascii");
    std::vector<t_atom> args;
    zve::Message want{zve::Atom::symbol("echo")};
    for (int64_t v : values) {
        args.push_back(lng(v));
        want.push_back(zve::Atom::number(v)); /* the nearest double, as the reader gives */
    }
    WriteStream out;
    x->to_engine.store(out.f);
    zv_tilde_anything(x, gensym("echo"), (long)args.size(), args.data());
    x->to_engine.store(nullptr);
    ReadStream in(out.text() + ";\n0\n;\n");
    WriteStream answers;
    zve::Stream engine(in.f, answers.f, zve::Encoding::ascii, 1, 0);
    ASSERT_TRUE(engine.write_opening({}));
    std::vector<zve::Message> msgs;
    std::vector<float> frame(zve::kBlockSize, -1);
    // The reader takes the message section and the one-channel frame behind it in a single call,
    // so it needs the text added after the forwarded bytes.
    ASSERT_TRUE(engine.read_block(msgs, frame.data())) << out.text();
    EXPECT_EQ(msgs, std::vector<zve::Message>{want}) << out.text();
}

TEST_F(StreamTest, AsciiMessageWithAnEmptySymbolIsLeftOutWithAWarning)
{
    Capture cap;
    make("-ascii");
    WriteStream out;
    x->to_engine.store(out.f);
    t_atom empty = sym("");
    // An empty selector, an empty argument, then a message that can be sent. The third shows that
    // a refused message does not stop those after it.
    zv_tilde_anything(x, gensym(""), 0, nullptr);
    zv_tilde_anything(x, gensym("a"), 1, &empty);
    zv_tilde_anything(x, gensym("ok"), 0, nullptr);
    x->to_engine.store(nullptr);
    // Nothing of the message "a" is in the stream, not even its selector, so the reader never
    // meets half a message.
    EXPECT_EQ(out.text(), "ok;\n") << "the frame structure is kept";
    EXPECT_EQ(cap.count("post: zv~: warning: message not sent: an empty symbol has no ASCII text"),
              2u);
}

TEST_F(StreamTest, ForwardingDoesNotFlush)
{
    make("");
    WriteStream out;
    x->to_engine.store(out.f);
    zv_tilde_anything(x, gensym("later"), 0, nullptr);
    // written() sees only bytes that have left the stream's buffer, so a flush inside the
    // forwarding would show here.
    EXPECT_EQ(out.written(), 0u) << "nothing leaves before the next block's flush";
    x->to_engine.store(nullptr);
    // text() does the flush itself. The message was in the buffer all along and had not been
    // dropped.
    EXPECT_EQ(out.text(), symbol_item("later") + bytes({4}));
}

TEST_F(StreamTest, ForwardingWithoutEngineIsSilent)
{
    Capture cap;
    make("");
    std::vector<t_atom> args = parse_atoms("1 2");
    // to_engine was never set, so the message has nowhere to go and is dropped without a post.
    zv_tilde_anything(x, gensym("nobody"), 2, args.data());
    // A post put off to a clock tick would be missed without this wait.
    hostrt_clocks_wait_idle();
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(StreamTest, SectionArrivingDuringTheTickIsDeliveredWithoutAnotherBlock)
{
    Capture cap;
    make("");
    // The hook is a lambda without captures, so the object, the counter and the stream reach it
    // through statics.
    static zv_tilde *obj;
    static std::atomic<int> fed{0};
    obj = x;
    fed = 0;
    /* while the tick makes its first outlet call, the next block's section arrives */
    ReadStream late(symbol_item("late") + bytes({4, 4}));
    static FILE *late_f;
    late_f = late.f;
    hostrt_set_outlet_hook(
        [](void *cap_ptr, t_object *owner, int index, int kind, t_symbol *sel, long ac,
           const t_atom *av) {
            // Only the first outlet call feeds the late section. The call that delivers it finds
            // the counter above 0 and just records its line.
            if (fed++ == 0) {
                // The hook may take the critical section because the tick makes its outlet calls
                // without holding it.
                critical_enter(0);
                EXPECT_EQ(zv_tilde_readmessages(obj, late_f), 1);
                critical_exit(0);
            }
            std::string line = "out: anything " + std::string(sel->s_name);
            (void)owner, (void)index, (void)kind, (void)ac, (void)av;
            ((Capture *)cap_ptr)->add(line);
        },
        &cap);
    ReadStream first(symbol_item("first") + bytes({4, 4}));
    EXPECT_EQ(zv_tilde_readmessages(x, first.f), 1);
    // No other section follows, so the late message has to come out through the ticks already due
    // or scheduled by its own arrival. The wait covers those too, and the hook is removed only
    // then, since it points to local objects.
    hostrt_clocks_wait_idle();
    hostrt_set_outlet_hook(nullptr, nullptr);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"out: anything first", "out: anything late"}));
}
