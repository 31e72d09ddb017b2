/* zvbench: measures the zv~ block exchange against the physical limit of two processes
   and two pipes, in repeated interleaved runs, and reports medians of same-run ratios
   as a table, a CSV and an SVG plot. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench.h"
#include "hostrt.h"

namespace {

// The exchange widths that plan times, make_rows tabulates and make_charts plots. The 2 has to
// stay in the list: plan makes limit/2x2, binary/2x2 and ascii/2x2 from it, and many rows, goals
// and ratios look those ids up by their spelling.
const int kChannels[] = {1, 2, 8, 32};
// Ids are built from this value, but make_charts asks for "par/5/" and many row names say "fifo 5"
// in so many words, so a new value has to be carried into those strings too.
constexpr int kFifo = 5;
constexpr int kMessages = 10;
// Work given to each object or busy process per block, in microseconds. The row names and the
// chart title spell out 200, so they change together with it.
constexpr int kWorkUs = 200;
constexpr int kMemoryObjects = 8;
constexpr long kLargeVector = 512; /* a host block of 8 frames, against 64 */
/* whole host against the limit's process: median, and in all repetitions but one at most
   kWholeEachGoal; with every core busy, median */
constexpr double kWholeGoal = 1.1, kWholeEachGoal = 1.2, kWholeBusyGoal = 1.3;
// kAudioGoal is an upper bound on a cost ratio, kRtShareGoal a lower bound on a speed ratio. They
// ask for nearly the same thing from two sides, since 1 / 1.1 is about 0.91.
constexpr double kAudioGoal = 1.1, kRtShareGoal = 0.9;
// The two Rt goals are multiples of real time. A block of 64 samples at 48 kHz lasts 1333.3 us, so
// 300 allows about 4.4 us of wall time per block and 100 about 13.3 us. kAsciiGoal bounds ascii's
// cost over binary's, kVectorGoal the large vector's cost over the small one's, and kParallelGoal
// is the least efficiency per object.
constexpr double kBinaryRtGoal = 300, kAsciiGoal = 2.5, kAsciiRtGoal = 100, kParallelGoal = 0.8,
                 kVectorGoal = 1.0;

// The defaults describe a full quiet run. parse overwrites them in place, and plan's closures then
// copy the whole struct, so later changes to the caller's options would not reach measurements
// already planned.
struct options {
    std::string dist = ZV_BENCH_DIST;
    std::string bare = ZV_BENCH_ENGINE_DIR; /* the bare engine's tree */
    /* the build tree, not the working directory: a run leaves the source tree as it was */
    std::string csv = std::string(ZV_BENCH_OUT) + "/results.csv";
    std::string svg = std::string(ZV_BENCH_OUT) + "/scaling.svg";
    long blocks = 3000;    /* timed blocks of a 2x2 exchange run */
    long par_blocks = 400; /* timed blocks of a parallel run */
    int reps = 5;
    std::string only;  /* run just this measurement (for profiling); no table */
    bool jack = false; /* the real-time benchmark through JACK instead */
    double jack_seconds = 60;
    bool jack_goal = false; /* only the cells of the xrun goal */
    std::string jack_csv = std::string(ZV_BENCH_OUT) + "/jack.csv";
    std::string plot_dir = ZV_BENCH_OUT; /* docs/ only when asked (--update-docs) */
};

void print_usage()
{
    // The arguments after the text fill its %s places strictly in order: the output directory, the
    // dist tree, the bare tree, the output directory again for the plots, then the documentation
    // folder. Moving an option line in the text means moving its argument as well.
    fprintf(
        stderr,
        "usage: zvbench [--dist DIR] [--bare DIR] [--blocks N] [--par-blocks N] [--reps N] "
        "[--long]\n"
        "               [--csv FILE] [--svg FILE] [--only ID]\n"
        "       zvbench --jack|--jack-goal [--jack-seconds S] [--jack-csv FILE] [--plot-dir DIR]\n"
        "               [--update-docs]\n"
        "  --csv, --svg  default %s/results.csv and scaling.svg\n"
        "  --dist DIR    the build's dist tree (bin/zv.exe, extra/zv~); default %s\n"
        "  --bare DIR    the bare engine's tree; default %s\n"
        "  --long        20000 blocks, 2000 parallel blocks, 9 repetitions\n"
        "  --only ID     runs one measurement (e.g. binary/2x2, ascii/msg, par/5/8) and\n"
        "                prints its samples: for profiling; ID,ID,... runs several, one\n"
        "                after the other in every repetition\n"
        "  --jack        xruns and late periods through dummy-driver JACK servers, with\n"
        "                and without real-time scheduling (with it, also with the engines\n"
        "                started \"rt\"), quiet and with every core busy;\n"
        "                S seconds per cell (default 60: 114 cells, about two hours)\n"
        "  --jack-goal   only the cells of the goal: a real-time server, engines \"rt\",\n"
        "                fifo 5, quiet and busy (20 cells, about 21 minutes); no plot\n"
        "  --plot-dir DIR  where --jack draws jack-xruns.png; default %s\n"
        "  --update-docs   draws it into the documentation's folder (%s) instead\n",
        ZV_BENCH_OUT, ZV_BENCH_DIST, ZV_BENCH_ENGINE_DIR, ZV_BENCH_OUT, ZV_BENCH_DOCS);
}

// Reads the arguments from left to right, a later one overriding an earlier one. So "--long --reps
// 3" gives 20000 blocks and 3 repetitions, while "--reps 3 --long" ends with 9 repetitions. False
// means that the caller should print the usage.
bool parse(int argc, char **argv, options &o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // The candidate value is fetched before it is known whether the option takes one. It is
        // null for the last argument, which is why the plain switches are handled before the null
        // test below: otherwise a closing "--long" would be refused.
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--long") {
            o.blocks = 20000, o.par_blocks = 2000, o.reps = 9;
            continue;
        }
        if (a == "--jack") {
            o.jack = true;
            continue;
        }
        if (a == "--jack-goal") {
            o.jack = o.jack_goal = true;
            continue;
        }
        if (a == "--update-docs") { /* the plot the documentation shows */
            o.plot_dir = ZV_BENCH_DOCS;
            continue;
        }
        if (!v)
            return false;
        if (a == "--dist")
            o.dist = v;
        else if (a == "--bare")
            o.bare = v;
        else if (a == "--csv")
            o.csv = v;
        else if (a == "--svg")
            o.svg = v;
        else if (a == "--blocks")
            o.blocks = atol(v);
        else if (a == "--par-blocks")
            o.par_blocks = atol(v);
        else if (a == "--reps")
            o.reps = atoi(v);
        else if (a == "--only")
            o.only = v;
        else if (a == "--jack-seconds")
            o.jack_seconds = atof(v);
        else if (a == "--jack-csv")
            o.jack_csv = v;
        else if (a == "--plot-dir")
            o.plot_dir = v;
        else
            return false;
        // Steps over the value just consumed, so that it is not read as an option itself.
        i++;
    }
    // atol, atoi and atof give 0 for text that holds no number, so "--blocks abc" is refused here
    // together with zero and negative counts. At least one repetition is thereby certain for the
    // loops in run and run_only.
    return o.blocks > 0 && o.par_blocks > 0 && o.reps > 0 && o.jack_seconds > 0;
}

/* The objects counts of the parallel rows: doublings up to 8, then the machine's
   cores less the host's audio thread when there are more. */
std::vector<int> parallel_counts()
{
    // plan, make_rows and make_charts each call this and build ids from the result, so the three
    // have to get the same list for the lookups to find their samples.
    std::vector<int> k = {1, 2, 4, 8};
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // One core is set aside, and the added count is capped at 16. With 4 or 9 cores the list stays
    // 1, 2, 4, 8; with 12 cores 11 is added; with 32 cores 16 is. A sysconf failure returns -1 and
    // adds nothing.
    if (cores - 1 > 8)
        k.push_back((int)(cores - 1 > 16 ? 16 : cores - 1));
    return k;
}

/* The run queue the machine had over the last minute, from /proc/loadavg. */
double load_average()
{
    FILE *f = fopen("/proc/loadavg", "r");
    // NAN stands for a load that could not be read, and is printed as such by the callers. The
    // first number in the file is the one-minute average.
    double load = NAN;
    if (f) {
        if (fscanf(f, "%lf", &load) != 1)
            load = NAN;
        fclose(f);
    }
    return load;
}

// Takes the first "model name" line, so on a machine with mixed cores it names just the first one
// listed. Where the file or such a line does not exist, the placeholder text is returned.
std::string cpu_model()
{
    FILE *f = fopen("/proc/cpuinfo", "r");
    char line[256];
    std::string model = "unknown cpu";
    while (f && fgets(line, sizeof line, f))
        if (!strncmp(line, "model name", 10) && strchr(line, ':')) {
            // Skips the colon and the blank after it: "model name : Foo CPU" becomes "Foo CPU".
            model = strchr(line, ':') + 2;
            // Cuts the newline and trailing blanks. If nothing but those is left, find_last_not_of
            // returns npos, npos + 1 wraps to 0, and the whole string is erased instead of the
            // call throwing.
            model.erase(model.find_last_not_of("\n ") + 1);
            break;
        }
    if (f)
        fclose(f);
    return model;
}

/* Every sample of every measurement, by name, one per repetition. */
typedef std::map<std::string, std::vector<bench_sample>> sample_book;

// Maps a one-letter code to a figure, so that medians, ratios and charts can share one path for
// all quantities. Case matters: 's' is the audio thread's share but 'S' the scheduler's CPU, and
// 'v' counts the exchange thread's switches but 'V' the engine's.
double field_of(const bench_sample &s, char what)
{
    // A failed run yields NAN for whatever is asked. The NAN then passes through each ratio made
    // with it, spread_of skips it and met counts it as a goal not reached.
    if (!s.ok)
        return NAN;
    switch (what) {
    case 'c':
        return s.cpu_us;
    case 'p':
        return s.proc_cpu_us;
    case 's':
        return s.cpu_us / s.proc_cpu_us; /* the audio thread's share of the host */
    case 'w':
        return s.wall_us;
    case 'a':
        return s.alloc_calls;
    case 'm':
        return s.returned;
    case 'r':
        // The duration of a block in microseconds over the time it took. With 64 samples at 48 kHz
        // and 4 us of wall time that is 1333.3 / 4, or about 333 times real time.
        return 1e6 * kBenchBlock / kBenchRate / s.wall_us; /* multiple of real time */
    case 't':
        // Rounds per second, whatever the number of objects in a round: 250 us of wall time gives
        // 4000. Callers that want the throughput of k objects multiply by k.
        return 1e6 / s.wall_us; /* blocks per second */
    case 'S':
        return s.sched_cpu_us;
    case 'W':
        return s.watchdog_cpu_us;
    case 'v':
        return s.vcsw;
    case 'i':
        return s.ivcsw;
    case 'V':
        return s.peer_vcsw;
    case 'I':
        return s.peer_ivcsw;
    case 'E':
        return s.peer_cpu_us;
    case 'o':
        return s.others_csw;
    case 'k':
        return s.same_core;
    case 'n':
        return s.cores;
    case 'N':
        return s.peer_cores;
    case 'g':
        return s.sampler_cpu_us;
    default:
        return NAN;
    }
}

// An id with no samples hands bench_median an empty list, so a mistyped id is not reported here.
// The samples of failed runs go in as NAN.
double median_of(const sample_book &b, const std::string &id, char what)
{
    std::vector<double> v;
    auto it = b.find(id);
    if (it != b.end())
        for (const bench_sample &s : it->second)
            v.push_back(field_of(s, what));
    return bench_median(v);
}

/* subject / baseline in every repetition, each pair from one repetition; scale
   multiplies the subject (objects per block for throughput). */
std::vector<double> ratios_of(const sample_book &b, const std::string &subject,
                              const std::string &base, char what, double scale = 1)
{
    // Pairs samples by index. That works because run appends exactly one sample per measurement
    // and repetition, failed ones included, so index i is repetition i on both sides. A failed
    // partner makes the pair NAN and leaves the other pairs in place.
    std::vector<double> v;
    auto s = b.find(subject), t = b.find(base);
    // An id that was not measured gives an empty list, not an error.
    if (s == b.end() || t == b.end())
        return v;
    for (size_t i = 0; i < s->second.size() && i < t->second.size(); i++)
        v.push_back(scale * field_of(s->second[i], what) / field_of(t->second[i], what));
    return v;
}

/* The median of those ratios. */
double ratio_of(const sample_book &b, const std::string &subject, const std::string &base,
                char what, double scale = 1)
{
    // This differs from the ratio of the medians. Subjects 4, 6, 10 over baselines 2, 6, 5 give
    // the ratios 2, 1, 2 with median 2, whereas the medians 6 and 5 would give 1.2. Pairing first
    // cancels load that slowed both sides of one repetition.
    return bench_median(ratios_of(b, subject, base, what, scale));
}

/* The spread of the same ratios: the smallest and the largest repetition, and how
   many repetitions were within (at most) a bound. */
struct spread {
    // The bounds stay NAN until a first usable ratio arrives, so an empty spread cannot pass for a
    // measured zero.
    double lo = NAN, hi = NAN;
    int within = 0, count = 0;
};
// For the ratios 1.1, NAN, 1.25, 1.0 and the bound 1.2 this gives lo 1.0, hi 1.25, within 2 and
// count 3. Callers that want just the extremes may pass whatever bound they like and ignore
// within.
spread spread_of(const std::vector<double> &v, double bound)
{
    spread s;
    for (double r : v) {
        if (isnan(r))
            continue;
        // The isnan test lets the first value in: a comparison with NAN is false, so without it lo
        // and hi would never leave their starting value.
        s.lo = isnan(s.lo) || r < s.lo ? r : s.lo;
        s.hi = isnan(s.hi) || r > s.hi ? r : s.hi;
        s.within += r <= bound;
        s.count++;
    }
    return s;
}

// Makes the width part of an id, 8 giving "8x8". The ids written out by hand elsewhere, such as
// "limit/2x2", rely on this exact form.
std::string ch_name(int ch)
{
    return std::to_string(ch) + "x" + std::to_string(ch);
}

// Returns 1 or 0 for the ok column of a row, where add's default of -1 stands for no goal. The
// bound itself counts as met, and a value that could not be measured counts as not met.
int met(double v, double goal, bool at_most)
{
    if (isnan(v))
        return 0;
    return at_most ? v <= goal : v >= goal;
}

std::string goal_text(const char *op, double g)
{
    char t[32];
    // %g drops trailing zeros, so 1.1 becomes "<= 1.1" and 300 becomes "<= 300" or ">= 300",
    // depending on op.
    snprintf(t, sizeof t, "%s %g", op, g);
    return t;
}

/* ---- the measurements --------------------------------------------------------- */

struct measurement {
    // The key under which run files the samples and by which make_rows, make_charts and --only
    // find them. It must be unique within the plan: two measurements with one id would add two
    // samples per repetition and upset the pairing by index.
    std::string id;
    // One call is one repetition. The closures capture by value, so they hold their own copies of
    // the cases and counts and outlive plan's local variables.
    std::function<bench_sample()> run;
};

// The order of this list is the order of execution within each repetition. The baselines and their
// subjects run in the same pass, minutes apart at most in a typical plan, and the two "kept"
// measurements have to stay last because they depend on what the parallel runs leave behind.
std::vector<measurement> plan(const options &o)
{
    std::vector<measurement> m;
    // Warm-up blocks are a tenth of the timed ones but at least 100: 3000 blocks give 300, and 500
    // blocks give 100 rather than 50.
    long warm = o.blocks / 10 > 100 ? o.blocks / 10 : 100;
    for (int ch : kChannels) {
        // Wider blocks carry more data, so fewer of them are timed, with a floor of 300. From 3000
        // blocks, widths 1 and 2 keep 3000, width 8 gets 750, and width 32 would get 187 and is
        // raised to 300.
        long n = o.blocks * 2 / (ch > 2 ? ch : 2);
        if (n < 300)
            n = 300;
        std::string c = ch_name(ch);
        m.push_back({"limit/" + c, [=] { return bench_limit_run(LIMIT_RAW, ch, kFifo, warm, n); }});
        zv_case bin;
        bin.channels = ch;
        m.push_back({"binary/" + c, [=] { return bench_zv_run(bin, warm, n); }});
        // Copied from the binary case, so the two differ in nothing but the encoding and their
        // ratio shows its cost.
        zv_case asc = bin;
        asc.ascii = true;
        m.push_back({"ascii/" + c, [=] { return bench_zv_run(asc, warm, n); }});
    }
    for (bool ascii : {false, true}) { /* the wide-range signal, 2x2 */
        zv_case c;
        c.ascii = ascii;
        c.wide = true;
        m.push_back({std::string(ascii ? "ascii" : "binary") + "/wide",
                     [=] { return bench_zv_run(c, warm, o.blocks); }});
    }
    m.push_back(
        {"stdio/2x2", [=] { return bench_limit_run(LIMIT_STDIO, 2, kFifo, warm, o.blocks); }});
    /* the limit's pair waiting as both ends of zv~ wait: looking before a read sleeps */
    m.push_back(
        {"await/2x2", [=] { return bench_limit_run(LIMIT_AWAIT, 2, kFifo, warm, o.blocks); }});
    /* the same two with the placement fixed, as both sides' costs depend on it: the
       exchange thread and the engine on two cores, and on one */
    for (int pin : {BENCH_PIN_TWO_CORES, BENCH_PIN_ONE_CORE}) {
        // The tag becomes the end of both ids. make_rows repeats the same two spellings and tells
        // them apart by the character after the slash.
        std::string tag = pin == BENCH_PIN_TWO_CORES ? "/2cores" : "/1core";
        m.push_back({"limit/2x2" + tag,
                     [=] { return bench_limit_run(LIMIT_RAW, 2, kFifo, warm, o.blocks, pin); }});
        zv_case c;
        c.pin = pin;
        m.push_back({"binary/2x2" + tag, [=] { return bench_zv_run(c, warm, o.blocks); }});
    }
    /* the same two with one busy process on every core, one after the other */
    m.push_back({"limit/2x2/busy", [=] {
                     // The load is started and stopped inside the closure, so that it is gone
                     // before the next measurement begins. The sample is taken and kept before the
                     // stop, and the other busy closures follow the same order.
                     std::vector<long> hogs = bench_load_start();
                     bench_sample s = bench_limit_run(LIMIT_RAW, 2, kFifo, warm, o.blocks);
                     bench_load_stop(hogs);
                     return s;
                 }});
    m.push_back({"binary/2x2/busy", [=] {
                     zv_case c;
                     std::vector<long> hogs = bench_load_start();
                     bench_sample s = bench_zv_run(c, warm, o.blocks);
                     bench_load_stop(hogs);
                     return s;
                 }});
    zv_case bare;
    bare.bare = true;
    m.push_back({"bare/2x2", [=] { return bench_zv_run(bare, warm, o.blocks); }});
    zv_case vst3; /* the VST3 engine hosting AGain, beside the reference engine */
    // The case is added only if it could be set up. Without it, --only finds no such id, and
    // make_rows leaves its rows out by checking the book for it.
    if (bench_vst3_case(vst3))
        m.push_back({"vst3/2x2", [=] { return bench_zv_run(vst3, warm, o.blocks); }});
    /* vector 512 against 64: the reference engine at fifo 5, and at fifo 8, when the
       queue holds a whole host vector; the bare engine at fifo 8, the host side alone */
    for (const char *base : {"binary/2x2", "binary/2x2/f8", "bare/2x2/f8"}) {
        zv_case c;
        // The second letter separates "bare" from "binary". Both the engine and the fifo of a case
        // are read from its id, so the strings in this list are settings as well as names.
        c.bare = base[1] == 'a';
        c.fifo = strstr(base, "f8") ? kLargeVector / kBenchBlock : kFifo;
        // The fifo 5 base is already in the plan as binary/2x2 and must not be added again, since
        // a second sample per repetition would shift its pairs. The closure copies c at this
        // point, so the vector set on the next line affects only the large-vector run.
        if (c.fifo != kFifo)
            m.push_back({base, [=] { return bench_zv_run(c, warm, o.blocks); }});
        c.vector = kLargeVector;
        m.push_back({std::string(base) + "/v" + std::to_string(kLargeVector),
                     [=] { return bench_zv_run(c, warm, o.blocks); }});
    }
    for (bool ascii : {false, true}) {
        zv_case c;
        c.ascii = ascii;
        c.messages = kMessages;
        m.push_back({std::string(ascii ? "ascii" : "binary") + "/msg",
                     [=] { return bench_zv_run(c, warm, o.blocks); }});
    }
    // Busy processes alone, without zv~, as the yardstick for the parallel rows: they show how
    // much of k-fold work the machine itself delivers.
    for (int k : parallel_counts())
        m.push_back({"machine/" + std::to_string(k),
                     [=] { return bench_machine_run(k, kWorkUs, o.par_blocks); }});
    for (int fifo : {kFifo, 0})
        for (int k : parallel_counts()) {
            // Each k is run with the queue and, at fifo 0, without it. Both use a fixed warm-up of
            // 50 blocks instead of the one derived from o.blocks, because the count of timed
            // blocks is a separate option here.
            zv_case c;
            c.fifo = fifo;
            c.objects = k;
            c.work_us = kWorkUs;
            m.push_back({"par/" + std::to_string(fifo) + "/" + std::to_string(k),
                         [=] { return bench_zv_run(c, 50, o.par_blocks); }});
        }
    /* 2x2 quiet and busy once more on the runtime's threads as the runs before left them:
       after the parallel runs, an audio thread that has just woken up to 16 engines in turn */
    m.push_back({"binary/2x2/kept", [=] {
                     zv_case c;
                     c.kept_threads = true;
                     return bench_zv_run(c, warm, o.blocks);
                 }});
    m.push_back({"binary/2x2/busy/kept", [=] {
                     zv_case c;
                     c.kept_threads = true;
                     std::vector<long> hogs = bench_load_start();
                     bench_sample s = bench_zv_run(c, warm, o.blocks);
                     bench_load_stop(hogs);
                     return s;
                 }});
    return m;
}

/* ---- the rows ----------------------------------------------------------------- */

void add(std::vector<bench_row> &rows, const char *group, const std::string &name,
         const char *metric, double value, const char *unit, const std::string &ratio_to = "",
         double ratio = NAN, const std::string &goal = "", int ok = -1)
{
    // The defaults leave a column unused: no baseline name, a NAN ratio, no goal text, and -1 for
    // neither met nor missed. ok should be given only along with a goal text.
    rows.push_back(bench_row{group, name, metric, value, unit, ratio_to, ratio, goal, ok});
}

// Turns the sample book into rows by looking ids up as strings, so an id changed in plan has to be
// changed here too. Columns with a baseline use same-run ratios, which need not equal the quotient
// of the two medians printed in the table.
std::vector<bench_row> make_rows(const sample_book &b, const bench_memory &mem)
{
    std::vector<bench_row> rows;
    add(rows, "exchange", "limit 2x2 fifo 5", "host cpu/block", median_of(b, "limit/2x2", 'c'),
        "us");
    add(rows, "exchange", "limit 2x2 fifo 5", "whole process cpu/block",
        median_of(b, "limit/2x2", 'p'), "us");
    add(rows, "exchange", "limit 2x2 fifo 5", "wall/block", median_of(b, "limit/2x2", 'w'), "us");
    add(rows, "exchange", "limit 2x2 fifo 5", "real time", median_of(b, "limit/2x2", 'r'), "x");
    add(rows, "exchange", "stdio items 2x2 fifo 5", "host cpu/block",
        median_of(b, "stdio/2x2", 'c'), "us", "limit", ratio_of(b, "stdio/2x2", "limit/2x2", 'c'));
    add(rows, "exchange", "limit 2x2 fifo 5, both looking first", "whole process cpu/block",
        median_of(b, "await/2x2", 'p'), "us", "limit (process)",
        ratio_of(b, "await/2x2", "limit/2x2", 'p'));
    add(rows, "exchange", "limit 2x2 fifo 5, both looking first", "engine cpu/block",
        median_of(b, "await/2x2", 'E'), "us", "limit's engine",
        ratio_of(b, "await/2x2", "limit/2x2", 'E'));
    add(rows, "exchange", "zv~ binary 2x2, bare engine", "host cpu/block",
        median_of(b, "bare/2x2", 'c'), "us", "limit", ratio_of(b, "bare/2x2", "limit/2x2", 'c'));
    add(rows, "exchange", "zv~ binary 2x2, bare engine", "whole host cpu/block",
        median_of(b, "bare/2x2", 'p'), "us", "limit (process)",
        ratio_of(b, "bare/2x2", "limit/2x2", 'p'));
    add(rows, "exchange", "zv~ binary 2x2, bare engine", "wall/block",
        median_of(b, "bare/2x2", 'w'), "us", "limit", ratio_of(b, "bare/2x2", "limit/2x2", 'w'));
    double bin_cpu = ratio_of(b, "binary/2x2", "limit/2x2", 'c');
    double whole = ratio_of(b, "binary/2x2", "limit/2x2", 'p');
    // The same median appears in two rows with different baselines: first the limit that looks
    // before it sleeps, for information, then the plain limit, which carries the goal.
    add(rows, "exchange", "zv~ binary 2x2 fifo 5", "whole host cpu/block",
        median_of(b, "binary/2x2", 'p'), "us", "limit looking first",
        ratio_of(b, "binary/2x2", "await/2x2", 'p'));
    add(rows, "exchange", "zv~ binary 2x2 fifo 5", "whole host cpu/block",
        median_of(b, "binary/2x2", 'p'), "us", "limit (process)", whole,
        goal_text("<=", kWholeGoal), met(whole, kWholeGoal, true));
    {
        spread sp = spread_of(ratios_of(b, "binary/2x2", "limit/2x2", 'p'), kWholeEachGoal);
        // One repetition may miss the bound if there are at least two: 5 usable ones need 4, while
        // a single one must pass itself. Failed repetitions are not in count, so with one failure
        // among 5 the row asks for 3 of 4.
        int allowed = sp.count > 1 ? sp.count - 1 : sp.count; /* all but one */
        add(rows, "exchange", "zv~ binary 2x2 fifo 5", "whole host, smallest repetition", sp.lo,
            "x", "limit (process)", sp.lo);
        add(rows, "exchange", "zv~ binary 2x2 fifo 5", "whole host, largest repetition", sp.hi, "x",
            "limit (process)", sp.hi);
        char goal[64];
        snprintf(goal, sizeof goal, ">= %d of %d", allowed, sp.count);
        // The test on count keeps an empty spread from passing, since 0 of 0 would otherwise
        // satisfy the comparison. The "1.2x" in the metric is written out and goes with
        // kWholeEachGoal.
        add(rows, "exchange", "zv~ binary 2x2 fifo 5", "repetitions at most 1.2x", sp.within, "",
            "", NAN, goal, sp.count > 0 && sp.within >= allowed);
        double busy = ratio_of(b, "binary/2x2/busy", "limit/2x2/busy", 'p');
        add(rows, "exchange", "zv~ binary 2x2 fifo 5, every core busy", "whole host cpu/block",
            median_of(b, "binary/2x2/busy", 'p'), "us", "limit (process), busy", busy,
            goal_text("<=", kWholeBusyGoal), met(busy, kWholeBusyGoal, true));
        spread bs =
            spread_of(ratios_of(b, "binary/2x2/busy", "limit/2x2/busy", 'p'), kWholeBusyGoal);
        add(rows, "exchange", "zv~ binary 2x2 fifo 5, every core busy",
            "whole host, smallest repetition", bs.lo, "x", "limit (process), busy", bs.lo);
        add(rows, "exchange", "zv~ binary 2x2 fifo 5, every core busy",
            "whole host, largest repetition", bs.hi, "x", "limit (process), busy", bs.hi);
        add(rows, "exchange", "limit 2x2 fifo 5, every core busy", "whole process cpu/block",
            median_of(b, "limit/2x2/busy", 'p'), "us");
        /* like against like: both sides placed alike, so that the ratio is the host's */
        for (const char *tag : {"/2cores", "/1core"}) {
            // The comma in this name matters: the limit's row below takes its ending from the
            // comma onwards.
            std::string name = std::string("zv~ binary 2x2 fifo 5, ") +
                               (tag[1] == '2' ? "on two fixed cores" : "on one fixed core");
            std::string z = std::string("binary/2x2") + tag, l = std::string("limit/2x2") + tag;
            double pr = ratio_of(b, z, l, 'p');
            spread ps = spread_of(ratios_of(b, z, l, 'p'), kWholeEachGoal);
            add(rows, "exchange", name, "whole host cpu/block", median_of(b, z, 'p'), "us",
                "limit (process), placed alike", pr, goal_text("<=", kWholeGoal),
                met(pr, kWholeGoal, true));
            add(rows, "exchange", name, "whole host, smallest repetition", ps.lo, "x",
                "limit (process), placed alike", ps.lo);
            add(rows, "exchange", name, "whole host, largest repetition", ps.hi, "x",
                "limit (process), placed alike", ps.hi);
            char goal[64];
            int allowed = ps.count > 1 ? ps.count - 1 : ps.count;
            snprintf(goal, sizeof goal, ">= %d of %d", allowed, ps.count);
            add(rows, "exchange", name, "repetitions at most 1.2x", ps.within, "", "", NAN, goal,
                ps.count > 0 && ps.within >= allowed);
            // Real time is a constant over wall time, so this ratio is the limit's wall time over
            // that of zv~. A goal of 0.9 therefore allows zv~ about 1.11 times the limit's wall
            // time.
            double rr = ratio_of(b, z, l, 'r');
            add(rows, "exchange", name, "real time", median_of(b, z, 'r'), "x",
                "limit's real time, placed alike", rr, goal_text(">=", kRtShareGoal),
                met(rr, kRtShareGoal, false));
            // Cutting from the comma turns the name into "limit 2x2 fifo 5, on two fixed cores",
            // or the one-core form, so both rows carry the same placement text.
            add(rows, "exchange", "limit 2x2 fifo 5" + name.substr(name.find(',')),
                "whole process cpu/block", median_of(b, l, 'p'), "us");
        }
    }
    add(rows, "exchange", "zv~ binary 2x2 fifo 5", "audio thread cpu/block",
        median_of(b, "binary/2x2", 'c'), "us", "limit", bin_cpu, goal_text("<=", kAudioGoal),
        met(bin_cpu, kAudioGoal, true));
    add(rows, "exchange", "zv~ binary 2x2 fifo 5", "audio thread share",
        median_of(b, "binary/2x2", 's'), "");
    add(rows, "exchange", "zv~ binary 2x2 fifo 5", "wall/block", median_of(b, "binary/2x2", 'w'),
        "us", "limit", ratio_of(b, "binary/2x2", "limit/2x2", 'w'));
    double rt_share = ratio_of(b, "binary/2x2", "limit/2x2", 'r');
    add(rows, "exchange", "zv~ binary 2x2 fifo 5", "real time", median_of(b, "binary/2x2", 'r'),
        "x", "limit's real time", rt_share, goal_text(">=", kRtShareGoal),
        met(rt_share, kRtShareGoal, false));
    {
        // Only the extremes are used here, so the bound of 0 has no effect on the rows.
        spread sp = spread_of(ratios_of(b, "binary/2x2", "limit/2x2", 'r'), 0);
        add(rows, "exchange", "zv~ binary 2x2 fifo 5", "real time, smallest repetition", sp.lo, "x",
            "limit's real time", sp.lo);
        add(rows, "exchange", "zv~ binary 2x2 fifo 5", "real time, largest repetition", sp.hi, "x",
            "limit's real time", sp.hi);
    }
    // An absolute goal, unlike the shares above: a slower machine can miss it while zv~ stays
    // close to that machine's limit.
    double bin_rt = median_of(b, "binary/2x2", 'r');
    add(rows, "exchange", "zv~ binary 2x2 fifo 5", "real time", bin_rt, "x", "", NAN,
        goal_text(">=", kBinaryRtGoal), met(bin_rt, kBinaryRtGoal, false));
    // Tested by count because the measurement is optional. The rows are dropped altogether instead
    // of being shown without values.
    if (b.count("vst3/2x2")) { /* built with the VST3 engine (vst3case.cpp) */
        const double goal = 1.2;
        const std::string name = "zv~ binary 2x2 fifo 5, VST3 engine hosting AGain";
        double v_whole = ratio_of(b, "vst3/2x2", "binary/2x2", 'p');
        add(rows, "exchange", name, "whole host cpu/block", median_of(b, "vst3/2x2", 'p'), "us",
            "zv~ binary (whole)", v_whole, goal_text("<=", goal), met(v_whole, goal, true));
        add(rows, "exchange", name, "wall/block", median_of(b, "vst3/2x2", 'w'), "us", "zv~ binary",
            ratio_of(b, "vst3/2x2", "binary/2x2", 'w'));
    }
    double asc_cpu = ratio_of(b, "ascii/2x2", "binary/2x2", 'c');
    add(rows, "exchange", "zv~ ascii 2x2 fifo 5", "host cpu/block", median_of(b, "ascii/2x2", 'c'),
        "us", "zv~ binary", asc_cpu, goal_text("<=", kAsciiGoal), met(asc_cpu, kAsciiGoal, true));
    double asc_whole = ratio_of(b, "ascii/2x2", "binary/2x2", 'p');
    add(rows, "exchange", "zv~ ascii 2x2 fifo 5", "whole host cpu/block",
        median_of(b, "ascii/2x2", 'p'), "us", "zv~ binary (whole)", asc_whole,
        goal_text("<=", kAsciiGoal), met(asc_whole, kAsciiGoal, true));
    double asc_wall = ratio_of(b, "ascii/2x2", "binary/2x2", 'w');
    add(rows, "exchange", "zv~ ascii 2x2 fifo 5", "wall/block", median_of(b, "ascii/2x2", 'w'),
        "us", "zv~ binary", asc_wall, goal_text("<=", kAsciiGoal), met(asc_wall, kAsciiGoal, true));
    double asc_rt = median_of(b, "ascii/2x2", 'r');
    add(rows, "exchange", "zv~ ascii 2x2 fifo 5", "real time", asc_rt, "x", "", NAN,
        goal_text(">=", kAsciiRtGoal), met(asc_rt, kAsciiRtGoal, false));
    /* the same with a signal of audio's spread of magnitudes, against binary with it */
    add(rows, "exchange", "zv~ binary 2x2, wide signal", "host cpu/block",
        median_of(b, "binary/wide", 'c'), "us", "limit",
        ratio_of(b, "binary/wide", "limit/2x2", 'c'));
    // The baseline is binary with the same wide signal, not binary/2x2, so the ratio holds the
    // cost of the encoding and not that of the signal.
    double wide_cpu = ratio_of(b, "ascii/wide", "binary/wide", 'c');
    add(rows, "exchange", "zv~ ascii 2x2, wide signal", "host cpu/block",
        median_of(b, "ascii/wide", 'c'), "us", "zv~ binary, wide", wide_cpu,
        goal_text("<=", kAsciiGoal), met(wide_cpu, kAsciiGoal, true));
    double wide_whole = ratio_of(b, "ascii/wide", "binary/wide", 'p');
    add(rows, "exchange", "zv~ ascii 2x2, wide signal", "whole host cpu/block",
        median_of(b, "ascii/wide", 'p'), "us", "zv~ binary, wide (whole)", wide_whole,
        goal_text("<=", kAsciiGoal), met(wide_whole, kAsciiGoal, true));
    add(rows, "exchange", "zv~ ascii 2x2, wide signal", "wall/block",
        median_of(b, "ascii/wide", 'w'), "us", "zv~ binary, wide",
        ratio_of(b, "ascii/wide", "binary/wide", 'w'));
    double wide_rt = median_of(b, "ascii/wide", 'r');
    add(rows, "exchange", "zv~ ascii 2x2, wide signal", "real time", wide_rt, "x", "", NAN,
        goal_text(">=", kAsciiRtGoal), met(wide_rt, kAsciiRtGoal, false));

    for (const char *base : {"binary/2x2", "binary/2x2/f8", "bare/2x2/f8"}) {
        // Rebuilds the id that plan made for the large vector; the id without the suffix is the
        // baseline with the same engine and fifo. The three base strings have to match plan's
        // list.
        std::string id = std::string(base) + "/v" + std::to_string(kLargeVector);
        std::string name = std::string("zv~ binary 2x2") +
                           (base[1] == 'a' ? ", bare engine," : "") +
                           (strstr(base, "f8") ? " fifo 8" : " fifo 5") + ", vector " +
                           std::to_string(kLargeVector);
        // Costs are compared per 64 samples, not per host vector, so 1 means that a vector of 512
        // costs the same per sample as one of 64. The goal asks that it cost no more.
        double cpu = ratio_of(b, id, base, 'c');
        add(rows, "vector", name, "host cpu/64 samples", median_of(b, id, 'c'), "us", "vector 64",
            cpu, goal_text("<=", kVectorGoal), met(cpu, kVectorGoal, true));
        add(rows, "vector", name, "wall/64 samples", median_of(b, id, 'w'), "us", "vector 64",
            ratio_of(b, id, base, 'w'));
    }

    struct who {
        const char *id, *name;
        bool host; /* has the host's other threads */
    };
    for (who w : {who{"limit/2x2", "limit 2x2", false}, who{"binary/2x2", "zv~ binary 2x2", true},
                  who{"bare/2x2", "zv~ binary 2x2, bare engine", true},
                  who{"limit/2x2/2cores", "limit 2x2, two fixed cores", false},
                  who{"binary/2x2/2cores", "zv~ binary 2x2, two fixed cores", true},
                  who{"limit/2x2/1core", "limit 2x2, one fixed core", false},
                  who{"binary/2x2/1core", "zv~ binary 2x2, one fixed core", true},
                  who{"limit/2x2/busy", "limit 2x2, every core busy", false},
                  who{"binary/2x2/busy", "zv~ binary 2x2, every core busy", true},
                  who{"binary/2x2/kept", "zv~ binary 2x2, threads kept", true},
                  who{"binary/2x2/busy/kept", "zv~ binary 2x2, every core busy, threads kept",
                      true}}) {
        // The limit runs have no scheduler or watchdog thread, so those three rows are left out
        // for them rather than printed as zeros.
        if (w.host) {
            add(rows, "threads", w.name, "scheduler thread cpu/block", median_of(b, w.id, 'S'),
                "us");
            add(rows, "threads", w.name, "watchdog thread cpu/block", median_of(b, w.id, 'W'),
                "us");
            add(rows, "threads", w.name, "scheduler+watchdog switches/block",
                median_of(b, w.id, 'o'), "");
        }
        add(rows, "threads", w.name, "exchange thread voluntary switches/block",
            median_of(b, w.id, 'v'), "");
        add(rows, "threads", w.name, "exchange thread involuntary switches/block",
            median_of(b, w.id, 'i'), "");
        add(rows, "threads", w.name, "engine voluntary switches/block", median_of(b, w.id, 'V'),
            "");
        add(rows, "threads", w.name, "engine involuntary switches/block", median_of(b, w.id, 'I'),
            "");
        add(rows, "threads", w.name, "engine cpu/block", median_of(b, w.id, 'E'), "us");
        add(rows, "threads", w.name, "same core (share of samples)", median_of(b, w.id, 'k'), "");
        add(rows, "threads", w.name, "cores of the exchange thread", median_of(b, w.id, 'n'), "");
        add(rows, "threads", w.name, "cores of the engine", median_of(b, w.id, 'N'), "");
        add(rows, "threads", w.name, "core sampler cpu/block (left out)", median_of(b, w.id, 'g'),
            "us");
    }

    for (int ch : kChannels) {
        std::string c = ch_name(ch);
        add(rows, "channels", "limit " + c, "host cpu/block", median_of(b, "limit/" + c, 'c'),
            "us");
        add(rows, "channels", "limit " + c, "wall/block", median_of(b, "limit/" + c, 'w'), "us");
        add(rows, "channels", "zv~ binary " + c, "host cpu/block", median_of(b, "binary/" + c, 'c'),
            "us", "limit", ratio_of(b, "binary/" + c, "limit/" + c, 'c'));
        add(rows, "channels", "zv~ binary " + c, "wall/block", median_of(b, "binary/" + c, 'w'),
            "us", "limit", ratio_of(b, "binary/" + c, "limit/" + c, 'w'));
        add(rows, "channels", "zv~ ascii " + c, "host cpu/block", median_of(b, "ascii/" + c, 'c'),
            "us", "zv~ binary", ratio_of(b, "ascii/" + c, "binary/" + c, 'c'));
        add(rows, "channels", "zv~ ascii " + c, "wall/block", median_of(b, "ascii/" + c, 'w'), "us",
            "zv~ binary", ratio_of(b, "ascii/" + c, "binary/" + c, 'w'));
    }

    // The encoding's name serves as both the id prefix and the label. Each encoding is compared
    // with its own run without messages, so the ratio shows what the messages add.
    for (const char *enc : {"binary", "ascii"}) {
        std::string id = std::string(enc) + "/msg", base = std::string(enc) + "/2x2";
        std::string name = std::string("zv~ ") + enc + " 2x2 +10/10 msgs";
        std::string to = std::string("zv~ ") + enc + " no msgs";
        add(rows, "messages", name, "host cpu/block", median_of(b, id, 'c'), "us", to,
            ratio_of(b, id, base, 'c'));
        add(rows, "messages", name, "wall/block", median_of(b, id, 'w'), "us", to,
            ratio_of(b, id, base, 'w'));
        add(rows, "messages", name, "returned/block", median_of(b, id, 'm'), "msgs");
    }

    for (int k : parallel_counts()) {
        std::string id = "machine/" + std::to_string(k);
        std::string name =
            "machine: " + std::to_string(k) + (k == 1 ? " busy process" : " busy processes");
        // The scale k turns rounds into work done: if 4 processes reach 4500 rounds per second
        // against 5000 for one, the multiple is 4 * 4500 / 5000 = 3.6 and the efficiency 3.6 / 4 =
        // 0.9.
        double multiple = ratio_of(b, id, "machine/1", 't', k);
        add(rows, "parallel", name, "throughput", multiple, "x", "1 process", multiple);
        add(rows, "parallel", name, "efficiency", multiple / k, "");
    }
    for (int fifo : {kFifo, 0})
        for (int k : parallel_counts()) {
            std::string id = "par/" + std::to_string(fifo) + "/" + std::to_string(k);
            // The baseline is one object at the same fifo, so the fifo 0 rows measure scaling
            // alone and do not show how fifo 0 compares with fifo 5.
            std::string one = "par/" + std::to_string(fifo) + "/1";
            std::string name = std::to_string(k) + (k == 1 ? " object" : " objects") +
                               ", work 200us, fifo " + std::to_string(fifo);
            double multiple = ratio_of(b, id, one, 't', k);
            // The value is the total over the objects: 8 objects at 4000 rounds per second make
            // 32000 object blocks per second.
            add(rows, "parallel", name, "object blocks/s", k * median_of(b, id, 't'), "1/s",
                "1 object", multiple);
            double eff = multiple / k;
            // Only the queued runs have a goal. The fifo 0 rows get an empty goal text together
            // with -1, which keeps the two columns consistent.
            bool goal = fifo == kFifo;
            add(rows, "parallel", name, "efficiency", eff, "", "", NAN,
                goal ? goal_text(">=", kParallelGoal) : "",
                goal ? met(eff, kParallelGoal, false) : -1);
            if (goal) { /* against what the machine gave k busy processes in the same repetitions */
                double machine =
                    ratio_of(b, "machine/" + std::to_string(k), "machine/1", 't', k) / k;
                // Separates the host's losses from the machine's. An efficiency of 0.72 where the
                // busy processes alone reach 0.8 gives 0.9, so most of the shortfall belongs to
                // the machine.
                add(rows, "parallel", name, "efficiency", eff, "", "machine's", eff / machine);
            }
        }

    add(rows, "memory", "zv~ object (host side)", "resident/object", mem.host_per_object, "KiB");
    add(rows, "memory", "zv~ object (host side)", "C heap/object", mem.heap_per_object, "KiB");
    add(rows, "memory", "engine zv.exe", "resident", mem.engine_rss, "KiB");
    add(rows, "memory", "engine zv.exe", "private resident", mem.engine_private, "KiB");
    add(rows, "memory", "zv~ binary 2x2", "allocator calls/block", median_of(b, "binary/2x2", 'a'),
        "");
    add(rows, "memory", "zv~ binary 2x2 +10/10 msgs", "allocator calls/block",
        median_of(b, "binary/msg", 'a'), "");
    add(rows, "memory", "zv~ ascii 2x2", "allocator calls/block", median_of(b, "ascii/2x2", 'a'),
        "");
    add(rows, "memory", "zv~ ascii 2x2 +10/10 msgs", "allocator calls/block",
        median_of(b, "ascii/msg", 'a'), "");
    return rows;
}

// Works from the same book and the same helpers as make_rows, so a point in the plot agrees with
// its row in the table. Each series must receive one y for each x, which is why the loops push to
// all of them together.
std::vector<bench_chart> make_charts(const sample_book &b)
{
    std::vector<bench_chart> charts;
    bench_chart par{"Parallel scaling (work 200 us/block)",
                    "objects, each with its own engine",
                    "throughput, multiple of one object",
                    {},
                    {},
                    false};
    // The flag at the end is true for the reference lines, here the ideal and the machine and
    // further down the limit, and false for the curves of zv~ itself.
    bench_series f5{"fifo 5", {}, false}, f0{"fifo 0", {}, false}, ideal{"ideal", {}, true},
        machine{"the machine: k busy processes", {}, true};
    for (int k : parallel_counts()) {
        par.x.push_back(k);
        machine.y.push_back(ratio_of(b, "machine/" + std::to_string(k), "machine/1", 't', k));
        f5.y.push_back(ratio_of(b, "par/5/" + std::to_string(k), "par/5/1", 't', k));
        f0.y.push_back(ratio_of(b, "par/0/" + std::to_string(k), "par/0/1", 't', k));
        ideal.y.push_back(k);
    }
    par.series = {f5, f0, ideal, machine};
    charts.push_back(par);

    struct per_channel {
        const char *title, *ylabel;
        // A code for field_of, passed through median_of. A further per-channel chart needs just
        // one more entry in the list below.
        char what;
    };
    for (per_channel pc :
         {per_channel{"Host audio-thread CPU per block", "microseconds", 'c'},
          per_channel{"Wall time per block", "microseconds", 'w'},
          per_channel{"End to end, multiple of real time (48 kHz)", "x real time", 'r'}}) {
        bench_chart c{pc.title, "channels each way (64-sample blocks, fifo 5)", pc.ylabel, {}, {},
                      true};
        bench_series lim{"limit (two pipes)", {}, true}, bin{"zv~ binary", {}, false},
            asc{"zv~ ascii", {}, false};
        for (int ch : kChannels) {
            c.x.push_back(ch);
            lim.y.push_back(median_of(b, "limit/" + ch_name(ch), pc.what));
            bin.y.push_back(median_of(b, "binary/" + ch_name(ch), pc.what));
            asc.y.push_back(median_of(b, "ascii/" + ch_name(ch), pc.what));
        }
        c.series = {lim, bin, asc};
        charts.push_back(c);
    }
    return charts;
}

/* One line per repetition for the whole-host goal: both sides' CPU, their ratio, and
   what tells the groups of repetitions apart (the cores, the switches). */
void print_repetitions(const sample_book &b, const char *subject, const char *base,
                       const char *title)
{
    auto s = b.find(subject), t = b.find(base);
    // Prints nothing, not even the title, unless both sides were measured.
    if (s == b.end() || t == b.end())
        return;
    printf("\n%s, per repetition (whole process cpu/block; same core: share of samples with "
           "the exchange thread and the engine on one core; switches per block, exchange "
           "thread voluntary+involuntary / engine's; the engines' cpu/block)\n",
           title);
    // The column widths here repeat those of the row format below; a column added to one has to be
    // added to the other.
    printf("%4s %10s %10s %7s %8s %8s %10s %10s %8s %8s %8s %8s\n", "rep", "limit us", "zv~ us",
           "ratio", "lim same", "zv same", "lim sw", "zv sw", "zv sched", "rt ratio", "lim eng",
           "zv eng");
    for (size_t i = 0; i < s->second.size() && i < t->second.size(); i++) {
        // The CPU figures and ratios go through field_of, so a failed run shows NAN there, while
        // the switches, cores and engine times are printed straight from the sample.
        const bench_sample &z = s->second[i], &l = t->second[i];
        char lsw[32], zsw[32];
        snprintf(lsw, sizeof lsw, "%.2f/%.2f", l.vcsw + l.ivcsw, l.peer_vcsw + l.peer_ivcsw);
        snprintf(zsw, sizeof zsw, "%.2f/%.2f", z.vcsw + z.ivcsw, z.peer_vcsw + z.peer_ivcsw);
        printf("%4zu %10.3f %10.3f %7.3f %8.2f %8.2f %10s %10s %8.3f %8.3f %8.3f %8.3f\n", i + 1,
               field_of(l, 'p'), field_of(z, 'p'), field_of(z, 'p') / field_of(l, 'p'), l.same_core,
               z.same_core, lsw, zsw, z.sched_cpu_us, field_of(z, 'r') / field_of(l, 'r'),
               l.peer_cpu_us, z.peer_cpu_us);
    }
}

/* The ids of --only: one, or several separated by commas, run interleaved. */
std::vector<std::string> only_ids(const std::string &only)
{
    std::vector<std::string> ids;
    size_t from = 0;
    for (;;) {
        size_t comma = only.find(',', from);
        // Without a further comma substr gets npos and takes the rest. "binary/2x2,limit/2x2"
        // gives two ids; a trailing comma gives an empty last id, which run_only then rejects as
        // unknown.
        ids.push_back(only.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos)
            return ids;
        from = comma + 1;
    }
}

// Looks up all the ids before it runs one, so a typing error in the last id costs no measuring
// time. The pointers refer into the caller's plan, which must not change while this runs.
int run_only(const std::vector<measurement> &m, const options &o)
{
    std::vector<const measurement *> chosen;
    for (const std::string &id : only_ids(o.only)) {
        const measurement *found = nullptr;
        for (const measurement &x : m)
            if (x.id == id)
                found = &x;
        if (!found) {
            fprintf(stderr, "zvbench: no measurement %s\n", id.c_str());
            return 2;
        }
        chosen.push_back(found);
    }
    for (int r = 0; r < o.reps; r++)
        for (const measurement *x : chosen) {
            bench_sample s = x->run();
            printf(
                "%s: %s cpu %.3f us/block (whole process %.3f), wall %.3f us/block, allocator %.2f "
                "calls/block, returned %.2f msgs/block\n",
                x->id.c_str(), s.ok ? "ok" : "FAILED", s.cpu_us, s.proc_cpu_us, s.wall_us,
                s.alloc_calls, s.returned);
            printf("  scheduler %.3f us/block, watchdog %.3f us/block; switches/block: exchange "
                   "thread %.3f + %.3f, engine %.3f + %.3f, scheduler and watchdog %.4f; same "
                   "core %.2f of %d samples, cores %d and %d; engine cpu %.3f us/block\n",
                   s.sched_cpu_us, s.watchdog_cpu_us, s.vcsw, s.ivcsw, s.peer_vcsw, s.peer_ivcsw,
                   s.others_csw, s.same_core, s.core_samples, s.cores, s.peer_cores,
                   s.peer_cpu_us);
            // Samples appear as they are taken, even when the output goes to a pipe or a file.
            fflush(stdout);
        }
    hostrt_shutdown();
    return 0;
}

// Sets up the engines, then takes one of three ways: the JACK benchmark, the chosen measurements,
// or the full run with table and files. Status 1 means that something failed, 2 that the request
// could not be served.
int run(const options &o)
{
    std::string err;
    if (!bench_zv_init(o.dist, o.bare, err)) {
        fprintf(stderr, "zvbench: %s\n", err.c_str());
        return 1;
    }
    if (o.jack) {
#ifdef ZV_BENCH_JACK
        int status = bench_jack_main(o.jack_seconds, o.jack_goal, o.jack_csv, o.plot_dir);
        hostrt_shutdown();
        return status;
#else
        fprintf(stderr, "zvbench: built without JACK (libjack-jackd2-dev was not found)\n");
        return 2;
#endif
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    printf("zvbench: %s, %ld cores, load average %.1f; %ld blocks (parallel %ld), %d repetitions, "
           "medians\n",
           cpu_model().c_str(), cores, load_average(), o.blocks, o.par_blocks, o.reps);
    // Pushes the heading out before the progress lines on stderr, which would otherwise overtake
    // it when stdout is buffered.
    fflush(stdout);
    std::vector<measurement> m = plan(o);
    if (!o.only.empty())
        return run_only(m, o);
    /* first, while the heap is fresh: growth per object is then the object's own */
    bench_memory mem = bench_zv_memory(kMemoryObjects);
    sample_book book;
    int failed = 0;
    // Repetitions form the outer loop, so each pass goes through the whole plan. Slow changes such
    // as heat or background load then fall on a subject and its baseline alike, which is what the
    // paired ratios count on.
    for (int r = 0; r < o.reps; r++) {
        fprintf(stderr, "zvbench: repetition %d of %d\n", r + 1, o.reps);
        for (const measurement &x : m) {
            bench_sample s = x.run();
            if (!s.ok) {
                fprintf(stderr, "zvbench: run %s failed or gave wrong output\n", x.id.c_str());
                failed++;
            }
            // Failed samples are stored too. Leaving one out would move that measurement's later
            // samples up by one and pair them with baselines from other repetitions.
            book[x.id].push_back(s);
        }
    }
    std::vector<bench_row> rows = make_rows(book, mem);
    printf("load average at the end %.1f\n", load_average());
    bench_print_table(rows);
    print_repetitions(book, "binary/2x2", "limit/2x2", "zv~ binary 2x2 against the limit, quiet");
    print_repetitions(book, "binary/2x2/2cores", "limit/2x2/2cores",
                      "zv~ binary 2x2 against the limit, both on two fixed cores");
    print_repetitions(book, "binary/2x2/1core", "limit/2x2/1core",
                      "zv~ binary 2x2 against the limit, both on one fixed core");
    print_repetitions(book, "binary/2x2/busy", "limit/2x2/busy",
                      "zv~ binary 2x2 against the limit, every core busy");
    // The kept runs have no limit run of their own, so they are set against the ordinary quiet one
    // here and against the ordinary busy one below.
    print_repetitions(book, "binary/2x2/kept", "limit/2x2",
                      "zv~ binary 2x2 against the limit, quiet, on the runtime's threads as the "
                      "parallel runs left them");
    print_repetitions(book, "binary/2x2/busy/kept", "limit/2x2/busy",
                      "zv~ binary 2x2 against the limit, every core busy, on the runtime's "
                      "threads as the parallel runs left them");
    char caption[256];
    snprintf(caption, sizeof caption,
             "zvbench: %s, %ld cores, load average %.1f; medians of %d interleaved repetitions",
             cpu_model().c_str(), cores, load_average(), o.reps);
    // Can come before the files are written because the rows and the charts need only the samples
    // already collected.
    hostrt_shutdown();
    // The SVG is attempted only after the CSV succeeded, so the message below names both paths
    // without saying which one failed.
    bool wrote = bench_write_csv(o.csv, rows) && bench_write_svg(o.svg, make_charts(book), caption);
    if (!wrote)
        fprintf(stderr, "zvbench: can't write %s or %s\n", o.csv.c_str(), o.svg.c_str());
    else
        printf("\nwrote %s and %s\n", o.csv.c_str(), o.svg.c_str());
    // Failed runs, a failed memory measurement and unwritten files make the status 1. Missed goals
    // do not: they show in the rows only, so a script that wants them has to read the table or the
    // CSV.
    return failed || !wrote || !mem.ok ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, o)) {
        print_usage();
        return 2;
    }
    return run(o);
}
