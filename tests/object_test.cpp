/* The zv~ object's class, creation arguments and destruction, and the control
   messages that need no engine. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zv_version.h"
#include "zvobject.h"

using namespace zvtest;

namespace {

// The whole console line with the "post: " tag that Capture puts before it. Three tests look for
// it: it is the report of a word the box can't place, not of an option with an unusable value,
// which gets a line of its own.
const char *const kWarning = "post: zv~: warning: ignoring extra arguments";

// The tables fill this by position, as in {2, 2, 5, 1, 44100, ".", "."}, so the field order is
// part of each expected value and a new field must go into the rows as well. binary is 1 by
// default and 0 after -ascii.
struct Settings {
    int32_t ins, outs, fifo, binary;
    float sr;
    // Held as std::string, so paths compare by their characters and not by pointer, and a Settings
    // taken before a message keeps its text when the object changes later.
    std::string zv_dir, sched_dir;
};

// Reads the object's own fields and not those under x->next. The attribute test depends on this: a
// message may change what the next start will use while these values stay put.
Settings settings_of(zv_tilde *x)
{
    return {x->n_in_sig,       x->n_out_sig,        x->fifo, x->binary, x->sample_rate,
            x->zv_dir->s_name, x->sched_dir->s_name};
}

} // namespace

TEST(ZvTildeClass, RegistersWithItsVersionLine)
{
    // Made before the runtime and the class, so that the line posted on registration is caught.
    Capture cap;
    ensure_runtime();
    ext_main(nullptr);
    // Compares the full list, so a second line at registration fails as much as a wrong one.
    // ZV_VERSION is joined to the text at compile time and so has to be a string literal.
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"post: zv~ version " ZV_VERSION}));
    EXPECT_NE(hostrt_class_find("zv~"), nullptr);
}

// Numbers are cut towards zero before the range check: 2.9 gives 2 and -0.9 gives a valid 0, but
// -2.9 becomes -2 and leaves the default 2. A repeated option takes its last value. A word that is
// no option ends the reading, so "-ninsig 4 bogus -noutsig 3" gives 4 inputs and still 2 outputs.
// After -zvdir, the known option -ascii is not taken as a folder, while the unknown "-x" is.
TEST(ZvTildeNew, CreationArgumentsTable)
{
    zv_class();
    // Differs from the 48000 put back at the end, so a row without -sr shows that the default
    // comes from the host and is not a constant.
    hostrt_set_sr(44100);
    struct Case {
        std::vector<t_atom> args;
        Settings want;
        // Tells only of the extra-arguments warning. Rows such as "-sr fast" have false here
        // though they warn in other words, which ValuesThatCannotBeUsedWarnOnceAndKeepTheDefault
        // checks.
        bool warning;
    } cases[] = {
        {{}, {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig 3 -noutsig 0"), {3, 0, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig 2.9"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-fifo 0.5"), {2, 2, 0, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig -0.9 -noutsig 1"), {0, 1, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig -2.9 -noutsig -1"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-sr 96000"), {2, 2, 5, 1, 96000, ".", "."}, false},
        {parse_atoms("-sr 22050.5"), {2, 2, 5, 1, 22050.5f, ".", "."}, false},
        {parse_atoms("-sr fast"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-sr 1 -sr 2"), {2, 2, 5, 1, 2, ".", "."}, false},
        {parse_atoms("-zvdir 7"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-zvdir /opt/zv -scheddir /opt/s"),
         {2, 2, 5, 1, 44100, "/opt/zv", "/opt/s"},
         false},
        {parse_atoms("-zvdir -ascii"), {2, 2, 5, 0, 44100, ".", "."}, false},
        {parse_atoms("-zvdir -x"), {2, 2, 5, 1, 44100, "-x", "."}, false},
        {parse_atoms("-ascii -ninsig 4"), {4, 2, 5, 0, 44100, ".", "."}, false},
        {parse_atoms("-fifo x"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-ninsig"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("4 4"), {2, 2, 5, 1, 44100, ".", "."}, true},
        {parse_atoms("-ninsig 4 bogus -noutsig 3"), {4, 2, 5, 1, 44100, ".", "."}, true},
        {parse_atoms("-NINSIG 4"), {2, 2, 5, 1, 44100, ".", "."}, true},
        {parse_atoms("-fifo 2147483647"), {2, 2, INT32_MAX, 1, 44100, ".", "."}, false},
        {parse_atoms("-fifo 99999999999"), {2, 2, 5, 1, 44100, ".", "."}, false},
        {parse_atoms("-fifo -1e12"), {2, 2, 5, 1, 44100, ".", "."}, false},
    };
    for (const Case &c : cases) {
        std::string what = atoms_text(c.args.data(), (long)c.args.size());
        Capture cap;
        zv_tilde *x = (zv_tilde *)hostrt_object_new(zv_class(), (long)c.args.size(),
                                                    const_cast<t_atom *>(c.args.data()));
        // Has to be an ASSERT: settings_of reads through x on the next line.
        ASSERT_NE(x, nullptr) << what;
        Settings got = settings_of(x);
        EXPECT_EQ(got.ins, c.want.ins) << what;
        EXPECT_EQ(got.outs, c.want.outs) << what;
        EXPECT_EQ(got.fifo, c.want.fifo) << what;
        EXPECT_EQ(got.binary, c.want.binary) << what;
        EXPECT_EQ(got.sr, c.want.sr) << what;
        EXPECT_EQ(got.zv_dir, c.want.zv_dir) << what;
        EXPECT_EQ(got.sched_dir, c.want.sched_dir) << what;
        // The count is exact, so "4 4", with two words too many, must still warn once.
        EXPECT_EQ(cap.count(kWarning), c.warning ? 1u : 0u) << what;
        long inlets = 0;
        int sig_outlets = 0, msg_outlets = 0;
        // The counts come from the host's side of the box, which shows that the parsed numbers
        // really shaped it. A row with ins 0 expects 0 here, so this counts signal inlets and
        // leaves out the one inlet such a box still has for messages.
        hostrt_object_counts((t_object *)x, &inlets, &sig_outlets, &msg_outlets);
        EXPECT_EQ(inlets, c.want.ins) << what;
        EXPECT_EQ(sig_outlets, c.want.outs) << what;
        EXPECT_EQ(msg_outlets, 1) << what;
        // Creating the object must not start an engine: there is no connection, no child process,
        // and nothing waits in the pending buffer.
        EXPECT_EQ(x->from_engine.load(), nullptr);
        EXPECT_EQ(x->child, -1);
        EXPECT_EQ(zvbinbuf_getnatom(x->pending), 0);
        free_object(x);
    }
    // Later tests count on this rate; StartsOnlyWithAutostart expects 48000 in the engine's
    // "ready" line without setting it.
    hostrt_set_sr(48000);
}

TEST(ZvTildeNew, SampleRateIsTheHostsAtCreation)
{
    zv_class();
    hostrt_set_sr(32000);
    zv_tilde *x = new_object("");
    // The host's rate moves before the check, so an object that looked it up late would show 48000
    // and not the 32000 it was made under.
    hostrt_set_sr(48000);
    EXPECT_EQ(x->sample_rate, 32000.0f);
    free_object(x);
}

TEST(ZvTildeFree, ReleasesEveryBlockWithItsSize)
{
    zv_class();
    // Both figures are taken after zv_class(), so memory the class itself holds is part of the
    // baseline and does not pass for a leak of the object.
    long held = hostrt_alloc_held(), faults = hostrt_alloc_faults();
    // The default box, one with no signal channels, and one with unequal counts, so that input and
    // output arrays mixed up on release would differ in size.
    for (const char *args : {"", "-ninsig 0 -noutsig 0", "-ninsig 7 -noutsig 3"}) {
        zv_tilde *x = new_object(args);
        // Shows that the object's memory goes through the counted allocator. Without this, the
        // equality after free_object could hold because nothing was ever counted.
        EXPECT_GT(hostrt_alloc_held(), held) << args;
        // Sets up the signal chain first, so free_object is tried on an object that has been
        // through dsp and not just on a fresh one.
        ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1) << args;
        free_object(x);
        EXPECT_EQ(hostrt_alloc_held(), held) << args;
    }
    // The held total alone can't show a bad release that happens to balance, so the runtime's own
    // fault count must not have moved either.
    EXPECT_EQ(hostrt_alloc_faults(), faults);
}

TEST(ZvTildeNew, RefusedAllocationGivesNoObjectAndLeaksNothing)
{
    zv_class();
    long held = hostrt_alloc_held(), faults = hostrt_alloc_faults();
    /* the constructor's host-allocator requests: the vector arrays and the
       pending buffer's record and array */
    for (long nth = 1; nth <= 4; nth++) {
        Capture cap;
        // Refuses the nth request from here on. With nth 3, two requests have already been granted
        // when the refusal comes, and the constructor has to give those back itself.
        hostrt_alloc_fail_nth(nth);
        zv_tilde *x = new_object("-ninsig 1 -noutsig 1");
        // Disarmed at once, whether or not the refusal was used up, so that it can't strike in
        // free_object or in the next round.
        hostrt_alloc_fail_nth(0);
        if (x) {
            /* a refused zero-size array is no failure of the object */
            free_object(x);
        } else {
            // One report, whichever of the requests was refused.
            EXPECT_EQ(cap.count("error: zv~: out of memory"), 1u) << nth;
        }
        // Checked after both branches: a destroyed object and one that was never handed out must
        // each leave the total where it began.
        EXPECT_EQ(hostrt_alloc_held(), held) << nth;
    }
    EXPECT_EQ(hostrt_alloc_faults(), faults);
}

// An allocator may answer a request for zero bytes with null. A box with no inputs or no outputs
// must not take that for a lack of memory, so it has to be created, stay silent, run dsp and be
// freed as usual.
TEST(ZvTildeNew, NoBlockForZeroBytesIsNoFailure)
{
    zv_class();
    long held = hostrt_alloc_held(), faults = hostrt_alloc_faults();
    struct ZeroNull { /* reset even when an assertion leaves early */
        ZeroNull() { hostrt_alloc_zero_null(1); }
        ~ZeroNull() { hostrt_alloc_zero_null(0); }
    };
    {
        // Lives in a block of its own, so the setting is back to normal before the totals are
        // compared below.
        ZeroNull zero_null;
        for (const char *args : {"-ninsig 0", "-noutsig 0", "-ninsig 0 -noutsig 0"}) {
            Capture cap;
            zv_tilde *x = new_object(args);
            ASSERT_NE(x, nullptr) << args;
            // An empty list rules out the "out of memory" line in particular, which a constructor
            // that tests only for null would post here.
            EXPECT_EQ(cap.lines(), std::vector<std::string>{}) << args;
            ASSERT_EQ(hostrt_dsp((t_object *)x, 64), 1) << args;
            free_object(x);
        }
    }
    EXPECT_EQ(hostrt_alloc_held(), held);
    EXPECT_EQ(hostrt_alloc_faults(), faults);
}

// Each unusable value costs one line, in the order of the arguments, and the words after it are
// still read: "-fifo @ninsig 3" leaves fifo at 5 and makes 3 inputs. The line names the option as
// it was typed, with - or @. Unlike -ascii, @ascii needs a value, so "@ascii @fifo 3" leaves
// binary at 1.
TEST(ZvTildeNew, ValuesThatCannotBeUsedWarnOnceAndKeepTheDefault)
{
    zv_class();
    hostrt_set_sr(44100);
    long held = hostrt_alloc_held();
    const std::string w = "post: zv~: warning: ";
    struct Case {
        const char *args;
        Settings want;
        // The complete console output, compared whole. The number in an out-of-range line is the
        // one given and not a clipped one: 1e12 is shown as 1000000000000.
        std::vector<std::string> lines;
    } cases[] = {
        /* an option word where the value belongs: this one has none, that one is read */
        {"-sr -ascii", {2, 2, 5, 0, 44100, ".", "."}, {w + "-sr needs a value, using the default"}},
        {"@ascii @fifo 3",
         {2, 2, 3, 1, 44100, ".", "."},
         {w + "@ascii needs a value, using the default"}},
        {"-fifo @ninsig 3",
         {3, 2, 5, 1, 44100, ".", "."},
         {w + "-fifo needs a value, using the default"}},
        {"-ninsig 3 -noutsig",
         {3, 2, 5, 1, 44100, ".", "."},
         {w + "-noutsig needs a value, using the default"}},
        {"-zvdir -scheddir /s",
         {2, 2, 5, 1, 44100, ".", "/s"},
         {w + "-zvdir needs a value, using the default"}},
        /* the wrong kind of value */
        {"-sr fast -ninsig 1",
         {1, 2, 5, 1, 44100, ".", "."},
         {w + "-sr needs a number, using the default"}},
        {"@fifo x", {2, 2, 5, 1, 44100, ".", "."}, {w + "@fifo needs a number, using the default"}},
        {"-zvdir 7",
         {2, 2, 5, 1, 44100, ".", "."},
         {w + "-zvdir needs a folder name, using the default"}},
        /* out of range */
        {"@sr -5",
         {2, 2, 5, 1, 44100, ".", "."},
         {w + "@sr -5 is out of range (above 0 Hz), using the default"}},
        {"@sr 1e300",
         {2, 2, 5, 1, 44100, ".", "."},
         {w + "@sr 1e+300 is out of range (above 0 Hz), using the default"}},
        {"-sr 0",
         {2, 2, 5, 1, 44100, ".", "."},
         {w + "-sr 0 is out of range (above 0 Hz), using the default"}},
        {"-fifo -3",
         {2, 2, 5, 1, 44100, ".", "."},
         {w + "-fifo -3 is out of range (0 to 2147483647), using the default"}},
        {"@fifo 1e12",
         {2, 2, 5, 1, 44100, ".", "."},
         {w + "@fifo 1000000000000 is out of range (0 to 2147483647), using the default"}},
        {"-ninsig -1 -noutsig 8388608",
         {2, 2, 5, 1, 44100, ".", "."},
         {w + "-ninsig -1 is out of range (0 to 8388607), using the default",
          w + "-noutsig 8388608 is out of range (0 to 8388607), using the default"}},
        {"-ninsig 2.5e9",
         {2, 2, 5, 1, 44100, ".", "."},
         {w + "-ninsig 2500000000 is out of range (0 to 8388607), using the default"}},
        {"-ninsig 4 -ninsig -4",
         {4, 2, 5, 1, 44100, ".", "."},
         {w + "-ninsig -4 is out of range (0 to 8388607), using the default"}}, /* as it was */
    };
    for (const Case &c : cases) {
        Capture cap;
        zv_tilde *x = new_object(c.args);
        ASSERT_NE(x, nullptr) << c.args;
        Settings got = settings_of(x);
        EXPECT_EQ(got.ins, c.want.ins) << c.args;
        EXPECT_EQ(got.outs, c.want.outs) << c.args;
        EXPECT_EQ(got.fifo, c.want.fifo) << c.args;
        EXPECT_EQ(got.binary, c.want.binary) << c.args;
        EXPECT_EQ(got.sr, c.want.sr) << c.args;
        // True for the whole table, since no row has a rate that can be used. A rejected -sr must
        // not mark the rate as chosen by the user.
        EXPECT_EQ(x->sr_fixed, 0) << c.args << ": a rate not used fixes none";
        EXPECT_EQ(got.zv_dir, c.want.zv_dir) << c.args;
        EXPECT_EQ(got.sched_dir, c.want.sched_dir) << c.args;
        EXPECT_EQ(cap.lines(), c.lines) << c.args;
        free_object(x);
    }
    EXPECT_EQ(hostrt_alloc_held(), held);
    hostrt_set_sr(48000);
}

TEST(ZvTildeControl, TimeoutsFromTheBoxAndByMessage)
{
    zv_class();
    const char *const kUsage = "error: zv~ timeout: needs BLOCK_MS [START_MS] (0 for no limit)";
    struct Case {
        const char *box;     /* creation arguments */
        const char *message; /* then "zv~ ..." when not null */
        int32_t block_ms, start_ms;
        std::vector<std::string> lines;
    } cases[] = {
        {"", nullptr, -1, -1, {}},
        {"-timeout 3000", nullptr, 3000, -1, {}},
        {"-starttimeout 0 -timeout 0", nullptr, 0, 0, {}},
        {"-timeout -5 -starttimeout 20.7", nullptr, -1, 20, {}},
        {"-timeout x",
         nullptr,
         -1,
         -1,
         {"post: zv~: warning: -timeout needs a number, using the default"}},
        /* a bound under 1 ms is 1 ms, never none; a negative one the default */
        {"-timeout 0.9 -starttimeout 0.2", nullptr, 1, 1, {}},
        {"@timeout 0.9 @starttimeout -0.5", nullptr, 1, -1, {}},
        {"-timeout -0.5", nullptr, -1, -1, {}},
        {"-timeout 1e300", nullptr, INT32_MAX, -1, {}},
        {"", "timeout 0.5", 1, -1, {}},
        {"", "timeout 0.001 -0.5", 1, -1, {}},
        {"-timeout 10", "timeout -0.5 0.5", -1, 1, {}},
        {"", "timeout 1500", 1500, -1, {}},
        {"", "timeout 0 8000", 0, 8000, {}},
        {"-timeout 10 -starttimeout 10", "timeout -1 -1", -1, -1, {}},
        {"-timeout 10", "timeout", 10, -1, {kUsage}},
        {"-timeout 10", "timeout fast", 10, -1, {kUsage}},
        {"-timeout 10", "timeout 1 2 3", 10, -1, {kUsage}},
        {"-timeout 10", "timeout 1 slow", 10, -1, {kUsage}},
    };
    for (const Case &c : cases) {
        // A null message is replaced by "", because a std::string must not be built from a null
        // pointer.
        std::string what = std::string(c.box) + " / " + (c.message ? c.message : "");
        Capture cap;
        zv_tilde *x = new_object(c.box);
        ASSERT_NE(x, nullptr) << what;
        if (c.message)
            send(x, "zv~", c.message);
        // Read straight from the live bounds: the message takes effect at once and does not wait
        // for the next start. After a malformed message, such as "timeout 1 slow", both must be as
        // they were, so the valid first number is not applied either.
        EXPECT_EQ(x->block_ms.load(), c.block_ms) << what;
        EXPECT_EQ(x->start_ms.load(), c.start_ms) << what;
        EXPECT_EQ(cap.lines(), c.lines) << what;
        free_object(x);
    }
}

// A message that does not begin with a word is reported as "?", and words are matched by case, so
// "Start" is unknown. "stop" with nothing running is silent. zvdir drops one leading colon and no
// more: ":C:/zv" gives "C:/zv" and "::x" gives ":x". Words after the folder are ignored.
TEST(ZvTildeControl, MessagesWithoutAnEngine)
{
    zv_class();
    struct Case {
        const char *args;
        std::vector<std::string> lines;
        const char *zv_dir;
    } cases[] = {
        {"", {"error: zv~: unknown control message: ?"}, "."},
        {"3 start", {"error: zv~: unknown control message: ?"}, "."},
        {"Start", {"error: zv~: unknown control message: Start"}, "."},
        {"stop", {}, "."},
        {"zvdir", {"error: zv~ zvdir: needs symbol argument"}, "."},
        {"zvdir 5", {"error: zv~ zvdir: needs symbol argument"}, "."},
        {"zvdir :C:/zv", {}, "C:/zv"},
        {"zvdir ::x", {}, ":x"},
        {"zvdir C:/zv extra", {}, "C:/zv"},
    };
    for (const Case &c : cases) {
        Capture cap;
        zv_tilde *x = new_object("");
        send(x, "zv~", c.args);
        EXPECT_EQ(x->next.zv_dir->s_name, std::string(c.zv_dir)) << c.args; // the next start's
        EXPECT_EQ(cap.lines(), c.lines) << c.args;
        free_object(x);
    }
}

// The two forms may be mixed and the last one wins, so "@ascii 0" undoes an earlier -ascii and a
// later -ascii undoes "@ascii 0". An @ word that is not known, "@Fifo" by its case or a bare "@",
// ends the reading just as "bogus" does.
TEST(ZvTildeNew, AttributeArgumentsReadAsTheirDashOptions)
{
    zv_class();
    /* each box text against the dash-only text that must give the same object */
    struct Case {
        const char *attrs, *dashes;
    } cases[] = {
        {"@fifo 3", "-fifo 3"},
        {"@ninsig 3 @noutsig 0", "-ninsig 3 -noutsig 0"},
        {"@zvdir /z @scheddir /s", "-zvdir /z -scheddir /s"},
        {"@zvdir 7", "-zvdir 7"},
        {"@zvdir -ascii", "-zvdir -ascii"},
        {"@sr 96000", "-sr 96000"},
        {"@ascii 1", "-ascii"},
        {"@ascii 0", ""},
        {"-ascii @ascii 0", ""},
        {"@ascii 0 -ascii", "-ascii"},
        {"@ascii 1 -ninsig 4", "-ascii -ninsig 4"},
        {"-fifo 2 @fifo 7", "-fifo 7"},
        {"@fifo 7 -fifo 2 @ninsig 1", "-fifo 2 -ninsig 1"},
        {"@autostart 1", "-autostart"},
        {"@autostart 0", ""},
        {"-autostart @autostart 0", ""},
        {"@fifo", "-fifo"},            /* no value: the warning */
        {"@bogus 1 @fifo 3", "bogus"}, /* unknown: the warning, nothing after it read */
        {"@ninsig 4 @Fifo 2 @noutsig 3", "-ninsig 4 bogus"},
        {"@ 1", "bogus"},
        {"@ninsig 4 5", "-ninsig 4 5"},
        {"@timeout 200 @starttimeout 0", "-timeout 200 -starttimeout 0"},
        {"-timeout 200 @timeout -1", ""},
    };
    for (const Case &c : cases) {
        std::vector<zv_tilde *> made;
        std::vector<size_t> warnings;
        for (const char *args : {c.attrs, c.dashes}) {
            // One Capture for each object, so that the two warning counts stay apart.
            Capture cap;
            made.push_back(new_object(args));
            warnings.push_back(cap.count(kWarning));
        }
        ASSERT_NE(made[0], nullptr) << c.attrs;
        ASSERT_NE(made[1], nullptr) << c.dashes;
        Settings a = settings_of(made[0]), d = settings_of(made[1]);
        EXPECT_EQ(a.ins, d.ins) << c.attrs;
        EXPECT_EQ(a.outs, d.outs) << c.attrs;
        EXPECT_EQ(a.fifo, d.fifo) << c.attrs;
        EXPECT_EQ(a.binary, d.binary) << c.attrs;
        EXPECT_EQ(a.sr, d.sr) << c.attrs;
        EXPECT_EQ(a.zv_dir, d.zv_dir) << c.attrs;
        EXPECT_EQ(a.sched_dir, d.sched_dir) << c.attrs;
        EXPECT_EQ(made[0]->autostart, made[1]->autostart) << c.attrs;
        EXPECT_EQ(made[0]->block_ms.load(), made[1]->block_ms.load()) << c.attrs;
        EXPECT_EQ(made[0]->start_ms.load(), made[1]->start_ms.load()) << c.attrs;
        // Only the extra-arguments line is compared. The other warnings quote the option as typed,
        // "@fifo" against "-fifo", and so differ between the two boxes by design.
        EXPECT_EQ(warnings[0], warnings[1]) << c.attrs;
        for (zv_tilde *x : made)
            free_object(x);
    }
    /* and the values themselves, for a few */
    zv_tilde *x = new_object("@ascii 1 @fifo 0 @autostart 1 @ninsig 1");
    // The pairs above would also agree if both forms were ignored, so these check against fixed
    // values that are not the defaults.
    EXPECT_EQ(x->binary, 0);
    EXPECT_EQ(x->fifo, 0);
    EXPECT_EQ(x->autostart, 1);
    EXPECT_EQ(x->n_in_sig, 1);
    free_object(x);
}

// The index counts from 0 and the text from 1. With two signal outlets, 0 and 1 are the channels,
// 2 is the message outlet, and 3 or -1 gives an empty text. The control words belong to the first
// inlet alone, and stand there without a channel when the box has no signal inputs.
TEST(ZvTildeAssist, EveryInletAndOutletHasItsText)
{
    zv_class();
    const std::string control = "zv~ start, stop, status, zvdir; other messages to the engine";
    struct Case {
        const char *args;
        long m, a;
        std::string text;
    } cases[] = {
        {"-ninsig 3 -noutsig 2", ASSIST_INLET, 0, "(signal) Channel 1 to the engine; " + control},
        {"-ninsig 3 -noutsig 2", ASSIST_INLET, 1, "(signal) Channel 2 to the engine"},
        {"-ninsig 3 -noutsig 2", ASSIST_INLET, 2, "(signal) Channel 3 to the engine"},
        {"-ninsig 3 -noutsig 2", ASSIST_INLET, 3, ""},
        /* outlets from the left: the message outlet, made first, is the rightmost */
        {"-ninsig 3 -noutsig 2", ASSIST_OUTLET, 0, "(signal) Channel 1 from the engine"},
        {"-ninsig 3 -noutsig 2", ASSIST_OUTLET, 1, "(signal) Channel 2 from the engine"},
        {"-ninsig 3 -noutsig 2", ASSIST_OUTLET, 2, "Messages from the engine"},
        {"-ninsig 3 -noutsig 2", ASSIST_OUTLET, 3, ""},
        {"-ninsig 3 -noutsig 2", ASSIST_OUTLET, -1, ""},
        {"-noutsig 1", ASSIST_OUTLET, 0, "(signal) Channel 1 from the engine"},
        {"-noutsig 1", ASSIST_OUTLET, 1, "Messages from the engine"},
        {"-ninsig 0 -noutsig 0", ASSIST_INLET, 0, control}, /* the box's one inlet */
        {"-ninsig 0 -noutsig 0", ASSIST_OUTLET, 0, "Messages from the engine"},
        {"-ninsig 0 -noutsig 0", ASSIST_OUTLET, 1, ""},
        {"", 7, 0, ""},
    };
    for (const Case &c : cases) {
        zv_tilde *x = new_object(c.args);
        // Not initialised, so the call must leave a terminated string even where there is nothing
        // to say.
        char text[HOSTRT_ASSIST_BUF];
        EXPECT_EQ(hostrt_object_assist((t_object *)x, c.m, c.a, text, sizeof text), 1);
        EXPECT_EQ(std::string(text), c.text) << c.args << " " << c.m << " " << c.a;
        free_object(x);
    }
}

/* The hover texts follow the box as the host runtime lays it out, outlet by outlet:
   a signal outlet's text says "(signal)", the message outlet's does not. */
TEST(ZvTildeAssist, OutletTextsMatchTheBoxLayout)
{
    zv_class();
    for (const char *args : {"", "-noutsig 0", "-noutsig 1", "-ninsig 0 -noutsig 7"}) {
        // The checks in the inner loop print only the outlet, so this adds the box's arguments to
        // a failure.
        SCOPED_TRACE(args);
        zv_tilde *x = new_object(args);
        int signal[16];
        int n = hostrt_object_outlets((t_object *)x, signal, 16);
        // An ASSERT, because n bounds the reads of signal below. The widest box here has 7 + 1
        // outlets, well within the 16.
        ASSERT_EQ(n, x->n_out_sig + 1);
        for (int p = 0; p < n; p++) {
            char text[HOSTRT_ASSIST_BUF];
            hostrt_object_assist((t_object *)x, ASSIST_OUTLET, p, text, sizeof text);
            // rfind with position 0 can match only at the start, so this asks whether the text
            // begins with "(signal) ".
            EXPECT_EQ(std::string(text).rfind("(signal) ", 0) == 0, signal[p] == 1)
                << "outlet " << p << ": " << text;
        }
        free_object(x);
    }
}

TEST(ZvTildeConsole, ReportsNameTheObject)
{
    zv_class();
    Capture cap;
    // The folder is read before "bogus" ends the parsing, so this one line gives both the
    // extra-arguments warning and a place where no engine can be found.
    zv_tilde *x = new_object("-zvdir /nowhere bogus");
    send(x, "zv~", "bogus");
    send(x, "zv~", "zvdir");
    send(x, "zv~", "start");
    send(x, "zv~", "status");
    free_object(x);
    std::vector<std::pair<t_object *, std::string>> posters = cap.posters();
    // One line from creation, one each from the two bad messages, three from the failed start and
    // one from status. The text of the last is left open; the loop below checks only who posted
    // it.
    ASSERT_EQ(posters.size(), 7u);
    EXPECT_EQ(posters[0].second, kWarning);
    EXPECT_EQ(posters[1].second, "error: zv~: unknown control message: bogus");
    EXPECT_EQ(posters[2].second, "error: zv~ zvdir: needs symbol argument");
    EXPECT_EQ(posters[3].second, "error: zv~: can't stat /nowhere/zv.exe");
    EXPECT_EQ(
        posters[4].second.rfind("post: zv~: looked for the engine at /nowhere/bin/zv.exe, ", 0),
        0u);
    EXPECT_EQ(posters[5].second, "post: zv~ startup failed");
    // The object is already freed here, so its address is compared but must not be followed.
    for (const auto &p : posters)
        EXPECT_EQ(p.first, (t_object *)x) << p.second;
    /* the lines themselves are as they were */
    EXPECT_EQ(cap.lines()[0], kWarning);
}

TEST(ZvTildeLoadbang, StartsOnlyWithAutostart)
{
    zv_class();
    const std::string dist = std::string("-zvdir ") + ZV_DIST_DIR + " -fifo 0 ";
    for (const char *args : {"@autostart 1", "-autostart", "@autostart 0", ""}) {
        Capture cap;
        zv_tilde *x = new_object(dist + args);
        EXPECT_EQ(hostrt_object_loadbang((t_object *)x), 1);
        // The start may still be running on the host's clocks when loadbang returns, so
        // from_engine and the output are read only once those are idle.
        hostrt_clocks_wait_idle();
        bool want = x->autostart != 0;
        EXPECT_EQ(x->from_engine.load() != nullptr, want) << args;
        // The ready line carries the default 2 and 2 channels and the host's rate, which shows
        // that the engine got the box's settings. Without autostart there must be no such line.
        EXPECT_EQ(cap.count("out: anything ready 2 2 48000"), want ? 1u : 0u) << args;
        free_object(x);
    }
}

/* The attributes as the host's inspector and getNAME read them: from the box's
   arguments in either form, and set by message for the next start only. */
TEST(ZvTildeAttributes, FromTheBoxAndByMessage)
{
    // The ascii attribute is the reverse of the binary field, and any value but zero reads back as
    // 1. ninsig and noutsig are fixed once the box is made, so setting them gives an error and the
    // old value stays. A refused value, such as 5 for zvdir, also leaves the attribute as it was.
    zv_class();
    struct Case {
        const char *args;  /* the box */
        const char *sel;   /* a message, or null */
        const char *value; /* its words */
        const char *attr;
        const char *got; /* what the attribute reads */
        std::vector<std::string> lines;
    } cases[] = {
        {"", nullptr, "", "fifo", "5", {}},
        {"-fifo 2", nullptr, "", "fifo", "2", {}},
        {"@fifo 3", "fifo", "7", "fifo", "7", {}},
        {"", nullptr, "", "ascii", "0", {}},
        {"-ascii", nullptr, "", "ascii", "1", {}},
        {"", "ascii", "2", "ascii", "1", {}},
        {"-ascii", "ascii", "0.0", "ascii", "0", {}},
        {"@sr 44100", nullptr, "", "sr", "44100", {}},
        {"", "sr", "22050", "sr", "22050", {}},
        {"-ninsig 3", nullptr, "", "ninsig", "3", {}},
        {"-noutsig 4", "noutsig", "1", "noutsig", "4", {"error: noutsig: attribute is read-only"}},
        {"", "ninsig", "1", "ninsig", "2", {"error: ninsig: attribute is read-only"}},
        {"", nullptr, "", "zvdir", ".", {}},
        {"@zvdir /a", "zvdir", ":C:/b", "zvdir", "C:/b", {}},
        {"", "zvdir", "5", "zvdir", ".", {"error: zvdir: bad value for the attribute"}},
        {"-scheddir /s", nullptr, "", "scheddir", "/s", {}},
        {"", "scheddir", "/t", "scheddir", "/t", {}},
        {"", nullptr, "", "timeout", "-1", {}},
        {"-timeout 0", "timeout", "250", "timeout", "250", {}},
        {"", "timeout", "-3", "timeout", "-1", {}}, /* negative: the default */
        {"@starttimeout 9", nullptr, "", "starttimeout", "9", {}},
        {"", "starttimeout", "100", "starttimeout", "100", {}},
        {"", nullptr, "", "autostart", "0", {}},
        {"-autostart", "autostart", "0", "autostart", "0", {}},
        {"", "autostart", "1", "autostart", "1", {}},
        {"@engine mda", nullptr, "", "engine", "mda", {}},
        {"", "engine", "other", "engine", "other", {}},
        {"", nullptr, "", "host", ".", {}},
        {"@host me@dsp-box", nullptr, "", "host", "me@dsp-box", {}},
        {"-host a@b", "host", ".", "host", ".", {}}, /* the engine runs here again */
        {"", nullptr, "", "remotedir", ".", {}},
        {"-remotedir /opt/zv", "remotedir", "/srv/zv", "remotedir", "/srv/zv", {}},
        {"", nullptr, "", "ssh", ".", {}},
        {"@ssh /usr/bin/ssh", nullptr, "", "ssh", "/usr/bin/ssh", {}},
    };
    for (const Case &c : cases) {
        zv_tilde *x = new_object(c.args);
        ASSERT_NE(x, nullptr) << c.args;
        Settings before = settings_of(x);
        // Opened after creation, so only what the message and the attribute read post is compared.
        Capture cap;
        if (c.sel)
            send(x, c.sel, c.value);
        t_atom out[HOSTRT_ATTR_MAX_ATOMS];
        long n = hostrt_object_attr_get((t_object *)x, c.attr, out, HOSTRT_ATTR_MAX_ATOMS);
        // A negative count from the getter becomes "(none)", so an unknown attribute fails the
        // comparison and atoms_text is not handed a negative length.
        std::string got = n < 0 ? "(none)" : atoms_text(out, n);
        EXPECT_EQ(got, c.got) << c.args << " / " << (c.sel ? c.sel : "") << " " << c.value;
        EXPECT_EQ(cap.lines(), c.lines) << c.args;
        /* nothing of a running engine's settings changes before the next start */
        Settings after = settings_of(x);
        EXPECT_EQ(after.fifo, before.fifo);
        EXPECT_EQ(after.binary, before.binary);
        EXPECT_EQ(after.sr, before.sr);
        EXPECT_EQ(after.zv_dir, before.zv_dir);
        EXPECT_EQ(after.sched_dir, before.sched_dir);
        free_object(x);
    }
}

/* The timeout control message sets the bounds at once and the attributes with them. */
TEST(ZvTildeAttributes, TimeoutMessageSetsTheAttributesToo)
{
    zv_class();
    zv_tilde *x = new_object("");
    // Two different numbers, so that the block and start bounds can't be swapped unnoticed.
    send(x, "zv~", "timeout 30 40");
    EXPECT_EQ(x->block_ms.load(), 30);
    EXPECT_EQ(object_attr_getlong(x, gensym("timeout")), 30);
    EXPECT_EQ(object_attr_getlong(x, gensym("starttimeout")), 40);
    free_object(x);
}
