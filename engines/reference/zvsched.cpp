/* The reference engine's scheduler library: the block loop on standard input and output,
   and the engine's small DSP (pass-through, gain, a sine, a level meter, a CPU load) with
   the messages that drive it. */
#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "zvengine.h"
#include "zvsched.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#if defined(_WIN32)
#define ZVSCHED_EXPORT __declspec(dllexport)
#else
#define ZVSCHED_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using zve::Atom;
using zve::kBlockSize;
using zve::Message;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kMaxWorkMicros = 1e6;   /* "work" burns at most a second per block */
constexpr size_t kInputBuffer = 1 << 16; /* stdin buffer: a wide frame in few reads */

enum { EXIT_OK = 0, EXIT_STREAM = 1, EXIT_USAGE = 2 };

/* The extra word that asks for real-time scheduling, and the SCHED_FIFO priority it asks
   for: below an audio server's own threads (JACK's default is 10, its clients' process
   threads run at 5), above every ordinary process, so that a busy machine does not hold
   up the block the host's callback waits for. */
constexpr const char *kRealtimeWord = "rt";
constexpr int kRealtimePriority = 5;

struct Engine {
    int nin = 0, nout = 0;
    double sr = 0;                /* Hz */
    double gain = 1;              /* applied last, to every output channel */
    double osc_freq = 0;          /* Hz */
    double osc_amp = 0;           /* 0: no sine */
    double osc_phase = 0;         /* cycles, in [0, 1) */
    bool meter = false;           /* send "meter CH RMS" after every block */
    double work_us = 0;           /* CPU to burn per block, microseconds */
    std::vector<float> in;        /* 64 samples per input channel, channel-major */
    std::vector<float> out;       /* 64 samples per output channel, channel-major */
    std::vector<Message> answers; /* this block's message section */
};

Atom sym(const char *name)
{
    return Atom::symbol(name);
}

Atom num(double v)
{
    return Atom::number(v);
}

/* The atoms of m from index first on. */
Message tail(const Message &m, size_t first)
{
    return Message(m.begin() + (ptrdiff_t)first, m.end());
}

/* true when m is its selector and exactly n float arguments. */
bool numbers(const Message &m, size_t n)
{
    if (m.size() != n + 1)
        return false;
    for (size_t i = 1; i <= n; i++)
        if (!m[i].is_float())
            return false;
    return true;
}

/* Acts on one forwarded message before the frame it came with is processed; answers go
   to this block's section. A message that starts with a number is a list, which the
   engine does not take: it is answered like the selector "list". */
void handle(Engine &e, const Message &m)
{
    if (m[0].is_float()) {
        e.answers.push_back({sym("error"), sym("unknown"), sym("list")});
        return;
    }
    const std::string &sel = m[0].s;
    bool ok = true;
    if (sel == "gain") {
        if ((ok = numbers(m, 1)))
            e.gain = m[1].f;
    } else if (sel == "osc") {
        if ((ok = numbers(m, 2))) {
            e.osc_freq = m[1].f;
            e.osc_amp = m[2].f;
            if (e.osc_amp == 0)
                e.osc_phase = 0; /* removed: the next sine starts from zero */
        }
    } else if (sel == "ping") {
        Message pong = tail(m, 1);
        pong.insert(pong.begin(), sym("pong"));
        e.answers.push_back(std::move(pong));
    } else if (sel == "echo") {
        if (m.size() > 1) /* nothing to send back for a bare echo */
            e.answers.push_back(tail(m, 1));
    } else if (sel == "meter") {
        if ((ok = numbers(m, 1)))
            e.meter = m[1].f != 0;
    } else if (sel == "work") {
        if ((ok = numbers(m, 1)))
            e.work_us = fmin(fmax(m[1].f, 0.0), kMaxWorkMicros);
    } else {
        e.answers.push_back({sym("error"), sym("unknown"), Atom::symbol(sel)});
    }
    if (!ok)
        e.answers.push_back({sym("error"), sym("badargs"), Atom::symbol(sel)});
}

/* sin(2 pi cycles) from additions, multiplications and divisions alone (a Taylor
   series on [-pi/2, pi/2], error below 1e-20), so that the engine writes the same
   samples on every platform, whatever its C library's sin. */
double sine_of_cycles(double cycles)
{
    double c = cycles - floor(cycles); /* [0, 1) */
    if (c >= 0.5)
        c -= 1.0; /* [-0.5, 0.5) */
    double a = kTwoPi * c;
    if (a > kTwoPi / 4)
        a = kTwoPi / 2 - a;
    else if (a < -kTwoPi / 4)
        a = -kTwoPi / 2 - a;
    double a2 = a * a, term = a, sum = a;
    for (int k = 1; k <= 11; k++) {
        term *= -a2 / (double)((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

/* Output channel c is input channel c (silence past the inputs), plus the sine, times the
   gain. With gain 1 and no sine the samples pass bit for bit. */
void process(Engine &e)
{
    float sine[kBlockSize];
    const bool osc = e.osc_amp != 0 && e.sr > 0;
    if (osc) {
        double step = e.osc_freq / e.sr; /* cycles per sample */
        for (int i = 0; i < kBlockSize; i++)
            sine[i] = (float)(e.osc_amp * sine_of_cycles(e.osc_phase + i * step));
        e.osc_phase += kBlockSize * step;
        e.osc_phase -= floor(e.osc_phase);
    }
    for (int c = 0; c < e.nout; c++) {
        float *o = &e.out[(size_t)c * kBlockSize];
        for (int i = 0; i < kBlockSize; i++)
            o[i] = c < e.nin ? e.in[(size_t)c * kBlockSize + i] : 0.0f;
        if (osc)
            for (int i = 0; i < kBlockSize; i++)
                o[i] += sine[i];
        if (e.gain != 1)
            for (int i = 0; i < kBlockSize; i++)
                o[i] = (float)(o[i] * e.gain);
    }
}

/* One "meter CH RMS" per output channel, CH counted from 1. */
void meter(Engine &e)
{
    for (int c = 0; c < e.nout; c++) {
        const float *o = &e.out[(size_t)c * kBlockSize];
        double sum = 0;
        for (int i = 0; i < kBlockSize; i++)
            sum += (double)o[i] * o[i];
        e.answers.push_back({sym("meter"), num(c + 1), num(sqrt(sum / kBlockSize))});
    }
}

/* Keeps a core busy for the given time: load for tests, not a sleep. */
void burn(double micros)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point end =
        clock::now() + std::chrono::duration_cast<clock::duration>(
                           std::chrono::duration<double, std::micro>(micros));
    volatile double sink = 0;
    double x = 1;
    while (clock::now() < end)
        for (int i = 0; i < 64; i++)
            x = sqrt(x + i) * 0.5 + 1;
    sink = x;
    (void)sink;
}

/* "rt" among the extra words: the engine's thread asks for real-time scheduling. Where
   the system refuses it, one line on standard error says so and the engine runs on at
   its ordinary priority. */
void set_realtime(const zve::Options &o)
{
    bool wanted = false;
    for (const std::string &w : o.extra)
        wanted = wanted || w == kRealtimeWord;
    if (!wanted)
        return;
#if defined(_WIN32)
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
        fprintf(stderr,
                "zvsched: rt: real-time priority refused (error %lu), running at normal priority\n",
                (unsigned long)GetLastError());
#else
    sched_param p{};
    p.sched_priority = kRealtimePriority;
    if (sched_setscheduler(0, SCHED_FIFO, &p) != 0)
        fprintf(stderr,
                "zvsched: rt: real-time scheduling refused (%s), running at normal priority\n",
                strerror(errno));
#endif
}

/* The block loop: the opening section, then one output frame and one section for every
   input frame (the object's priming frames included) until the input ends. */
int run(const zve::Options &o)
{
    Engine e;
    e.nin = o.in_channels;
    e.nout = o.out_channels;
    e.sr = o.sample_rate;
    e.in.assign((size_t)e.nin * kBlockSize, 0.0f);
    e.out.assign((size_t)e.nout * kBlockSize, 0.0f);
    zve::Stream stream(stdin, stdout, o.encoding, e.nin, e.nout);

    if (!stream.write_opening({{sym("ready"), num(e.nin), num(e.nout), num(e.sr)}}))
        return EXIT_STREAM;
    std::vector<Message> received;
    while (stream.read_block(received, e.in.data())) {
        e.answers.clear();
        for (const Message &m : received)
            handle(e, m);
        process(e);
        if (e.meter)
            meter(e);
        if (e.work_us > 0)
            burn(e.work_us);
        if (!stream.write_block(e.out.data(), e.answers))
            return EXIT_STREAM; /* nobody reads our answers any more */
    }
    if (stream.malformed()) {
        fprintf(stderr, "zvsched: malformed input stream\n");
        return EXIT_STREAM;
    }
    return EXIT_OK;
}

} // namespace

/* The library's one export: reads the command line and runs the engine until its
   standard input ends. [the engine's main thread] */
extern "C" ZVSCHED_EXPORT int zvsched_main(int argc, char **argv)
{
    zve::Options o;
    std::string err;
    if (!zve::parse_args(argc, argv, o, err)) {
        fprintf(stderr, "zvsched: %s\n", err.c_str());
        return EXIT_USAGE;
    }
    zve::set_binary_stdio();
    setvbuf(stdin, nullptr, _IOFBF, kInputBuffer);
    set_realtime(o);
#ifdef SIGPIPE
    signal(SIGPIPE, SIG_IGN); /* a vanished reader shows as a failed write, not a kill */
#endif
    return run(o);
}

/* The entry has the type zv.exe calls it through. */
[[maybe_unused]] static constexpr zvsched_main_fn entry_type_check = &zvsched_main;
