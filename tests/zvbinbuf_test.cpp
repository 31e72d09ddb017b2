/* Atom buffer and text tokenizer: exact array sizes, one resize per add, the
   refused-growth paths, and the tokenizer's table of texts and atoms. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "hostrt.h"
#include "testsupport.h"
#include "zvbinbuf.h"

namespace {

const std::string kOutOfSpace = "error: binbuf_addmessage: out of space";

t_atom tag(short type)
{
    t_atom a{};
    a.a_type = type;
    return a;
}
t_atom semi()
{
    return tag(A_SEMI);
}
t_atom comma()
{
    return tag(A_COMMA);
}

/* One atom, readable even for names with white space, backslashes or no bytes. */
std::string describe(const t_atom &a)
{
    switch (a.a_type) {
    case A_FLOAT: {
        char num[32];
        snprintf(num, sizeof num, "f:%.17g", a.a_w.w_float);
        return num;
    }
    case A_LONG:
        return "l:" + std::to_string(a.a_w.w_long);
    case A_SEMI:
        return ";";
    case A_COMMA:
        return ",";
    case A_SYM: {
        std::string out = "s\"";
        for (const char *c = a.a_w.w_sym->s_name; *c; c++) {
            if (*c == '\\' || *c == '"')
                out += '\\';
            if ((unsigned char)*c < 0x20)
                out += "\\x" + std::to_string((unsigned char)*c);
            else
                out += *c;
        }
        return out + "\"";
    }
    default:
        return "?" + std::to_string(a.a_type);
    }
}

std::string describe(const t_atom *av, long n)
{
    std::string out;
    for (long i = 0; i < n; i++)
        out += (i ? " " : "") + describe(av[i]);
    if (out.size() > 300)
        out = out.substr(0, 300) + "...";
    return "[" + out + "]";
}

/* Same atoms: tags equal, floats equal, symbols the same interned pointer. */
::testing::AssertionResult same_atoms(const zvbinbuf *b, const std::vector<t_atom> &want)
{
    int32_t n = zvbinbuf_getnatom(b);
    const t_atom *av = zvbinbuf_getvec(b);
    bool ok = n == (int32_t)want.size();
    for (int32_t i = 0; ok && i < n; i++) {
        const t_atom &got = av[i], &exp = want[i];
        ok = got.a_type == exp.a_type;
        if (ok && got.a_type == A_FLOAT) /* atof and the literals both round correctly */
            ok = got.a_w.w_float == exp.a_w.w_float;
        if (ok && got.a_type == A_SYM)
            ok = got.a_w.w_sym == exp.a_w.w_sym;
    }
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << describe(av, n) << "\n want " << describe(want.data(), (long)want.size());
}

std::vector<t_atom> floats(int from, int to)
{
    std::vector<t_atom> v;
    for (int i = from; i < to; i++)
        v.push_back(zvtest::flt(i));
    return v;
}

/* "0 1 2 ... n-1" */
std::string counting_text(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += (i ? " " : "") + std::to_string(i);
    return s;
}

/* Every test ends with every host block given back, each with its exact size
   (the runtime counts a size that differs from the block's as a fault). */
class Zvbinbuf : public ::testing::Test {
  protected:
    void SetUp() override
    {
        zvtest::ensure_runtime();
        held_ = hostrt_alloc_held();
        faults_ = hostrt_alloc_faults();
        console_ = std::make_unique<zvtest::Capture>();
    }
    void TearDown() override
    {
        hostrt_alloc_fail_nth(0);
        console_.reset();
        EXPECT_EQ(hostrt_alloc_held(), held_) << "blocks leaked";
        EXPECT_EQ(hostrt_alloc_faults(), faults_)
            << "a block was freed or resized with a wrong size";
    }
    std::vector<std::string> lines() const { return console_->lines(); }

    /* A buffer holding the atoms of words, built with one add. */
    zvbinbuf *filled(const std::string &words)
    {
        zvbinbuf *b = zvbinbuf_new();
        std::vector<t_atom> av = zvtest::parse_atoms(words);
        zvbinbuf_add(b, (int32_t)av.size(), av.data());
        return b;
    }

    long held_ = 0;
    long faults_ = 0;
    std::unique_ptr<zvtest::Capture> console_;
};

/* ---- buffer ------------------------------------------------------------- */

TEST_F(Zvbinbuf, NewHoldsZeroByteArrayAndFreeReturnsBoth)
{
    zvbinbuf *b = zvbinbuf_new();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(zvbinbuf_getnatom(b), 0);
    EXPECT_NE(zvbinbuf_getvec(b), nullptr);
    EXPECT_EQ(hostrt_alloc_held(), held_ + 2); /* the record and the empty array */
    zvbinbuf_free(b);
}

TEST_F(Zvbinbuf, AddCostsOneResizeWhateverTheCount)
{
    zvbinbuf *b = zvbinbuf_new();
    std::vector<t_atom> want;
    for (int count : {0, 1, 2, 0, 17, 1000}) {
        std::vector<t_atom> more = floats((int)want.size(), (int)want.size() + count);
        int64_t calls = hostrt_alloc_calls();
        zvbinbuf_add(b, count, more.data());
        EXPECT_EQ(hostrt_alloc_calls() - calls, 1) << "adding " << count;
        want.insert(want.end(), more.begin(), more.end());
        EXPECT_TRUE(same_atoms(b, want)) << "after adding " << count;
    }
    EXPECT_TRUE(lines().empty());
    zvbinbuf_free(b); /* a block longer than natom atoms would show as a fault here */
}

TEST_F(Zvbinbuf, AddKeepsEveryKindOfAtomWhole)
{
    std::vector<t_atom> want = {zvtest::sym("foo"), zvtest::flt(-2.5), zvtest::lng(1LL << 40),
                                semi(), comma()};
    zvbinbuf *b = zvbinbuf_new();
    zvbinbuf_add(b, (int32_t)want.size(), want.data());
    EXPECT_TRUE(same_atoms(b, want));
    EXPECT_EQ(zvbinbuf_getvec(b)[2].a_w.w_long, 1LL << 40);
    zvbinbuf_free(b);
}

TEST_F(Zvbinbuf, ClearThenAddStartsAtIndexZero)
{
    zvbinbuf *b = filled("a b c");
    zvbinbuf_clear(b);
    EXPECT_EQ(zvbinbuf_getnatom(b), 0);
    t_atom d = zvtest::sym("d");
    zvbinbuf_add(b, 1, &d);
    EXPECT_TRUE(same_atoms(b, {d}));
    zvbinbuf_free(b);
}

TEST_F(Zvbinbuf, AddRefusedKeepsAtoms)
{
    zvbinbuf *b = filled("1 2 3");
    t_atom *before = zvbinbuf_getvec(b);
    std::vector<t_atom> more = zvtest::parse_atoms("x y");
    hostrt_alloc_fail_nth(1);
    zvbinbuf_add(b, 2, more.data());
    EXPECT_EQ(lines(), std::vector<std::string>{kOutOfSpace});
    EXPECT_EQ(zvbinbuf_getvec(b), before);
    EXPECT_TRUE(same_atoms(b, {zvtest::lng(1), zvtest::lng(2), zvtest::lng(3)}));

    zvbinbuf_add(b, 1, more.data()); /* the next growth goes through again */
    EXPECT_TRUE(same_atoms(b, {zvtest::lng(1), zvtest::lng(2), zvtest::lng(3), more[0]}));
    EXPECT_EQ(lines().size(), 1u);
    zvbinbuf_free(b);
}

TEST_F(Zvbinbuf, ResizeKeepsLeadingAtomsAndRefusalChangesNothing)
{
    zvbinbuf *b = filled("1 2 3 4");
    ASSERT_EQ(zvbinbuf_resize(b, 2), 1);
    EXPECT_TRUE(same_atoms(b, {zvtest::lng(1), zvtest::lng(2)}));
    ASSERT_EQ(zvbinbuf_resize(b, 5), 1);
    EXPECT_EQ(zvbinbuf_getnatom(b), 5);
    EXPECT_EQ(zvbinbuf_getvec(b)[1].a_w.w_long, 2);

    t_atom *before = zvbinbuf_getvec(b);
    hostrt_alloc_fail_nth(1);
    EXPECT_EQ(zvbinbuf_resize(b, 9), 0);
    EXPECT_EQ(zvbinbuf_getnatom(b), 5);
    EXPECT_EQ(zvbinbuf_getvec(b), before);
    EXPECT_EQ(zvbinbuf_getvec(b)[0].a_w.w_long, 1);
    EXPECT_TRUE(lines().empty()); /* resize reports only through its result */
    zvbinbuf_free(b);
}

/* The allocator may refuse the buffer's own blocks; the buffer must stay
   usable and exact in every such state. */
TEST_F(Zvbinbuf, NewWithRefusedRecordGivesNullThatEveryCallAccepts)
{
    hostrt_alloc_fail_nth(1);
    zvbinbuf *b = zvbinbuf_new();
    ASSERT_EQ(b, nullptr);
    t_atom a = zvtest::sym("a");
    zvbinbuf_add(b, 1, &a);
    EXPECT_EQ(lines(), std::vector<std::string>{kOutOfSpace});
    EXPECT_EQ(zvbinbuf_resize(b, 3), 0);
    zvbinbuf_text(b, "a b", 3);
    zvbinbuf_clear(b);
    EXPECT_EQ(zvbinbuf_getnatom(b), 0);
    EXPECT_EQ(zvbinbuf_getvec(b), nullptr);
    zvbinbuf_free(b);
}

TEST_F(Zvbinbuf, NewWithRefusedArrayIsEmptyAndStillGrows)
{
    hostrt_alloc_fail_nth(2);
    zvbinbuf *b = zvbinbuf_new();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(zvbinbuf_getnatom(b), 0);
    EXPECT_EQ(zvbinbuf_getvec(b), nullptr);
    zvbinbuf_clear(b);
    t_atom a = zvtest::sym("a");
    int64_t calls = hostrt_alloc_calls();
    zvbinbuf_add(b, 1, &a);
    EXPECT_EQ(hostrt_alloc_calls() - calls, 1);
    EXPECT_TRUE(same_atoms(b, {a}));
    zvbinbuf_free(b);
}

TEST_F(Zvbinbuf, FreeOfNeverGrownNullArray)
{
    hostrt_alloc_fail_nth(2);
    zvbinbuf_free(zvbinbuf_new());
}

TEST_F(Zvbinbuf, ClearRefusedStillEmptiesAndGivesTheBlockBack)
{
    zvbinbuf *b = filled("a b c");
    hostrt_alloc_fail_nth(1);
    zvbinbuf_clear(b);
    EXPECT_EQ(zvbinbuf_getnatom(b), 0);
    t_atom d = zvtest::sym("d");
    zvbinbuf_add(b, 1, &d);
    EXPECT_TRUE(same_atoms(b, {d}));
    zvbinbuf_free(b);
}

/* ---- tokenizer: refused growth and allocator use ------------------------ */

struct AllocCase {
    const char *label;
    std::string text;
    long fail_nth; /* refuse this allocator request of the call (0: none) */
    int32_t natom; /* atoms left: a prefix of the full result */
    int64_t calls; /* allocator calls when nothing is refused */
};

/* Requests of one call: 1 the clear, 2 the first 16 atoms, then each
   doubling, then the final shrink to the count. */
const AllocCase kAllocCases[] = {
    {"empty", "", 0, 0, 3},
    {"three atoms", "a b c", 0, 3, 3},
    {"fifteen atoms", counting_text(15), 0, 15, 3},
    {"sixteen atoms double once then shrink", counting_text(16), 0, 16, 4},
    {"forty atoms double twice", counting_text(40), 0, 40, 5},
    {"first resize refused", "a b c", 2, 0, 0},
    {"first doubling refused", counting_text(40), 3, 16, 0},
    {"second doubling refused", counting_text(40), 4, 32, 0},
    {"doubling of a full final array refused", counting_text(16), 3, 16, 0},
    {"final shrink refused", "a b c", 3, 3, 0},
    {"final shrink to nothing refused", " \t", 3, 0, 0},
    {"final shrink after doubling refused", counting_text(40), 5, 40, 0},
};

TEST_F(Zvbinbuf, TextAllocatesOnlyForClearCapacityAndFinalSize)
{
    for (const AllocCase &c : kAllocCases) {
        SCOPED_TRACE(c.label);
        zvbinbuf *full = zvbinbuf_new();
        zvbinbuf_text(full, c.text.data(), c.text.size());
        std::vector<t_atom> want(zvbinbuf_getvec(full),
                                 zvbinbuf_getvec(full) + zvbinbuf_getnatom(full));
        want.resize(c.natom);

        zvbinbuf *b = filled("old contents here");
        int64_t calls = hostrt_alloc_calls();
        hostrt_alloc_fail_nth(c.fail_nth);
        zvbinbuf_text(b, c.text.data(), c.text.size());
        hostrt_alloc_fail_nth(0);
        if (c.fail_nth == 0) {
            EXPECT_EQ(hostrt_alloc_calls() - calls, c.calls);
        }
        EXPECT_TRUE(same_atoms(b, want));

        t_atom end = zvtest::sym("end"); /* still usable, and appends right after */
        zvbinbuf_add(b, 1, &end);
        want.push_back(end);
        EXPECT_TRUE(same_atoms(b, want));
        zvbinbuf_free(b);
        zvbinbuf_free(full);
    }
    EXPECT_TRUE(lines().empty()) << "the tokenizer posts nothing";
}

/* ---- tokenizer: texts and atoms ----------------------------------------- */

struct TextCase {
    const char *label; /* test name: letters, digits, underscores */
    std::string text;
    std::vector<t_atom> atoms;
};

std::vector<TextCase> text_cases()
{
    using zvtest::flt;
    using zvtest::sym;
    const std::string x4096(4096, 'x');
    std::vector<TextCase> c = {
        {"empty", "", {}},
        {"only_white_space", " \t\r\n  \n", {}},
        {"vertical_tab_and_form_feed_are_no_white_space", "a\vb \f", {sym("a\vb"), sym("\f")}},
        {"words_and_semicolon", "foo bar;", {sym("foo"), sym("bar"), semi()}},
        {"semicolon_between", "a;b", {sym("a"), semi(), sym("b")}},
        {"comma_between", "a,b", {sym("a"), comma(), sym("b")}},
        {"numbers_around_semicolon", "1;2", {flt(1), semi(), flt(2)}},
        {"two_semicolons", ";;", {semi(), semi()}},
        {"delimiters_alone", " , ; ,", {comma(), semi(), comma()}},
        {"white_space_around", "\t a \r\n b ", {sym("a"), sym("b")}},
        {"white_space_before_delimiter", "a ;b", {sym("a"), semi(), sym("b")}},
        {"word_ends_at_text_end", "abc", {sym("abc")}},

        {"integer", "1", {flt(1)}},
        {"negative", "-1", {flt(-1)}},
        {"trailing_point", "1.", {flt(1)}},
        {"leading_point", ".5", {flt(0.5)}},
        {"minus_point", "-.5", {flt(-0.5)}},
        {"leading_zeros", "007", {flt(7)}},
        {"fraction", "-12.25", {flt(-12.25)}},
        {"exponent", "1e5", {flt(100000)}},
        {"point_exponent", "1.e5", {flt(100000)}},
        {"capital_exponent_plus", "1E+2", {flt(100)}},
        {"negative_exponent", "5e-2", {flt(0.05)}},
        {"fraction_negative_exponent", "1.5e-3", {flt(0.0015)}},
        {"point_digit_exponent", ".5e1", {flt(5)}},
        {"minus_zero", "-0", {flt(0)}},
        {"numbers_are_floats_never_longs", "3 4", {flt(3), flt(4)}},

        {"bare_minus", "-", {sym("-")}},
        {"leading_plus", "+1", {sym("+1")}},
        {"bare_point", ".", {sym(".")}},
        {"minus_point_only", "-.", {sym("-.")}},
        {"unfinished_exponent", "1e", {sym("1e")}},
        {"exponent_sign_only", "1e+", {sym("1e+")}},
        {"exponent_minus_only", "1e-", {sym("1e-")}},
        {"double_minus", "--1", {sym("--1")}},
        {"trailing_minus", "1-", {sym("1-")}},
        {"two_points", "1.2.3", {sym("1.2.3")}},
        {"point_in_exponent", "1e5.5", {sym("1e5.5")}},
        {"hex", "0x10", {sym("0x10")}},
        {"digits_then_letters", "12ab", {sym("12ab")}},
        {"exponent_without_mantissa", "e5", {sym("e5")}},
        {"point_then_exponent", ".e5", {sym(".e5")}},
        {"two_exponents", "1e5e5", {sym("1e5e5")}},
        {"sign_after_exponent_digits", "1e5+", {sym("1e5+")}},
        {"minus_exponent", "-e1", {sym("-e1")}},
        {"infinity_is_a_word", "inf", {sym("inf")}},

        {"dollar_digit", "$1", {flt(0)}},
        {"dollar_two_digits", "$12", {flt(0)}},
        {"dollar_zero", "$0", {flt(0)}},
        {"dollar_inside", "a$1", {flt(0)}},
        {"dollar_after_digit", "1$2", {flt(0)}},
        {"dollar_then_more", "$1-foo", {flt(0)}},
        {"second_dollar_marks", "$$1", {flt(0)}},
        {"bare_dollar", "$", {sym("$")}},
        {"dollar_letter", "$a", {sym("$a")}},
        {"dollar_at_end", "a$", {sym("a$")}},
        {"dollar_before_delimiter", "$;1", {sym("$"), semi(), flt(1)}},
        {"dollar_before_escaped_digit", "$\\1", {sym("$1")}},

        {"escaped_dollar", "\\$1", {sym("$1")}},
        {"escaped_backslash_then_dollar", "\\\\$1", {flt(0)}},
        {"escaped_space", "a\\ b", {sym("a b")}},
        {"escaped_tab", "a\\\tb", {sym("a\tb")}},
        {"escaped_newline", "a\\\nb", {sym("a\nb")}},
        {"escaped_backslash", "a\\\\b", {sym("a\\b")}},
        {"backslash_after_escaped_backslash_escapes", "\\\\\\ x", {sym("\\ x")}},
        {"escaped_semicolon", "\\;", {sym(";")}},
        {"escaped_comma", "\\,", {sym(",")}},
        {"escaped_semicolon_inside", "a\\;b;", {sym("a;b"), semi()}},
        {"escaped_digit", "\\5", {sym("5")}},
        {"escaped_minus", "\\-1", {sym("-1")}},
        {"trailing_backslash", "12\\", {sym("12")}},
        {"lone_backslash", "\\", {sym("")}},
        {"escaped_letter", "\\a", {sym("a")}},

        {"word_of_4096", x4096, {sym(x4096.c_str())}},
        {"word_of_4097", x4096 + "x", {sym(x4096.c_str()), sym("x")}},
        {"word_of_4100", x4096 + "xxxx", {sym(x4096.c_str()), sym("xxxx")}},
        {"cut_part_tested_alone", x4096 + "5", {sym(x4096.c_str()), flt(5)}},
        {"cut_part_after_dollar", std::string(4095, 'x') + "$7", {flt(0), flt(7)}},
        {"escaping_backslashes_not_counted",
         [] {
             std::string s;
             for (int i = 0; i < 4096; i++)
                 s += "\\x";
             return s;
         }(),
         {sym(x4096.c_str())}},
        {"escaped_byte_is_the_4096th",
         std::string(4095, 'x') + "\\;;",
         {sym((std::string(4095, 'x') + ";").c_str()), semi()}},
        {"zero_byte_ends_the_name_not_the_text", std::string("ab\0cd e", 7), {sym("ab"), sym("e")}},
    };
    c.push_back({"sixteen_atoms", counting_text(16), floats(0, 16)});
    c.push_back({"seventeen_atoms", counting_text(17), floats(0, 17)});
    c.push_back({"hundred_atoms", counting_text(100), floats(0, 100)});
    std::string semis(40, ';');
    c.push_back({"forty_semicolons", semis, std::vector<t_atom>(40, semi())});
    return c;
}

class ZvbinbufText : public Zvbinbuf, public ::testing::WithParamInterface<TextCase> {};

/* The text lies in a block of exactly its size plus one byte that would change
   the result if it were read: a digit extends the last word (and makes "$" a
   dollar word) or adds an atom after white space or a delimiter. */
TEST_P(ZvbinbufText, Tokenizes)
{
    const TextCase &c = GetParam();
    std::unique_ptr<char[]> text(new char[c.text.size() + 1]);
    c.text.copy(text.get(), c.text.size());
    text[c.text.size()] = '1';

    zvbinbuf *b = filled("stale atoms");
    zvbinbuf_text(b, text.get(), c.text.size());
    EXPECT_TRUE(same_atoms(b, c.atoms));
    zvbinbuf_free(b);
    EXPECT_TRUE(lines().empty());

    /* the same atoms into an array of 16, or -1 when they do not fit */
    t_atom into[16];
    int32_t n = zvbinbuf_text_into(text.get(), c.text.size(), into, 16);
    if (c.atoms.size() > 16) {
        EXPECT_EQ(n, -1);
    } else {
        ASSERT_EQ(n, (int32_t)c.atoms.size());
        zvbinbuf *made = zvbinbuf_new();
        zvbinbuf_add(made, n, into);
        EXPECT_TRUE(same_atoms(made, c.atoms));
        zvbinbuf_free(made);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ZvbinbufText, ::testing::ValuesIn(text_cases()),
                         [](const ::testing::TestParamInfo<TextCase> &info) {
                             return std::string(info.param.label);
                         });

} // namespace
