/* The subject: zv~ objects made, started and compiled in the real host runtime with the
   reference engine, timed block by block on the runtime's audio thread; and the
   resident memory of objects and engines. */
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench.h"
#include "hostrt.h"

namespace {

typedef std::chrono::steady_clock steady;

constexpr int kSignalTable = 4096; /* samples of the test signal; a power of two */
constexpr int kChannelSkew = 37;   /* channels start this far apart in the table */

t_class *zv_class;
std::atomic<long> delivered{0}; /* outlet calls of every object */
std::atomic<long> console_errors{0};

const float *signal_table()
{
    static float *table = [] {
        static float t[kSignalTable];
        for (int i = 0; i < kSignalTable; i++) /* not a whole number of cycles per block */
            t[i] = (float)(0.5 * sin(2 * M_PI * 7.3 * i / kSignalTable));
        return t;
    }();
    return table;
}

constexpr int kWideTable = 1 << 16; /* samples of the wide-range signal; a power of two */

const float *wide_table()
{
    static float *table = [] {
        static float t[kWideTable];
        uint32_t noise = 12345;
        for (int i = 0; i < kWideTable; i++) {
            noise = noise * 1664525u + 1013904223u; /* a fixed LCG: the same run every time */
            double u = (double)(noise >> 8) / (double)(1u << 23) - 1.0; /* [-1, 1) */
            double phase = (double)i / kWideTable; /* down over the first half, up again */
            double decades = 5 * (phase < 0.5 ? 2 * phase : 2 - 2 * phase);
            t[i] = (float)(0.9 * u * pow(10.0, -decades));
        }
        return t;
    }();
    return table;
}

/* The signal of one case at channel c, block b, sample k. */
double case_signal(const zv_case &c, int channel, int64_t block, int k)
{
    return c.wide ? bench_wide_signal_at(channel, block, k) : bench_signal_at(channel, block, k);
}


void count_outlet(void *ctx, t_object *owner, int outlet_index, int kind, t_symbol *sel, long ac,
                  const t_atom *av)
{
    (void)ctx, (void)owner, (void)outlet_index, (void)kind, (void)sel, (void)ac, (void)av;
    delivered++;
}

/* The status report asked for: the object it is asked of, and the text it posts. */
std::mutex status_lock;
t_object *status_of = nullptr;
std::string status_text;
thread_local bool status_taken = false; /* this thread's current line is that report */

/* Called before console_line, with the object that posts. */
void console_object(void *ctx, t_object *x, int kind, const char *text)
{
    (void)ctx;
    std::lock_guard<std::mutex> hold(status_lock);
    status_taken = x && x == status_of && kind == HOSTRT_POST && !strncmp(text, "zv~ status:", 11);
    if (status_taken)
        status_text = text;
}

/* Errors are what make a run invalid; every line but a status report asked for still
   reaches stderr. */
void console_line(void *ctx, int kind, const char *text)
{
    (void)ctx;
    if (status_taken) {
        status_taken = false;
        return;
    }
    if (kind != HOSTRT_POST)
        console_errors++;
    fprintf(stderr, "%s%s", text, text[0] && text[strlen(text) - 1] == '\n' ? "" : "\n");
}

t_atom sym_atom(const char *s)
{
    t_atom a;
    a.a_type = A_SYM;
    a.a_w.w_sym = gensym(s);
    return a;
}

t_atom long_atom(long v)
{
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = v;
    return a;
}

std::string &dist_dir()
{
    static std::string d;
    return d;
}

std::string &bare_dir()
{
    static std::string d;
    return d;
}

constexpr float kBareAnswer = 0.25f; /* every sample the bare engine sends */

/* A started zv~ object, or null (its failure is on the console). */
t_object *start_object(const zv_case &c)
{
    std::vector<t_atom> av = {sym_atom("-ninsig"),
                              long_atom(c.channels),
                              sym_atom("-noutsig"),
                              long_atom(c.channels),
                              sym_atom("-fifo"),
                              long_atom(c.fifo),
                              sym_atom("-zvdir"),
                              sym_atom((c.bare             ? bare_dir()
                                        : !c.zvdir.empty() ? c.zvdir
                                                           : dist_dir())
                                           .c_str())};
    if (c.ascii)
        av.push_back(sym_atom("-ascii"));
    t_object *x = hostrt_object_new(zv_class, (long)av.size(), av.data());
    if (!x)
        return nullptr;
    std::vector<t_atom> start = {sym_atom("start"), sym_atom("rt")};
    start.resize(c.engine_rt ? 2 : 1);
    for (const std::string &w : c.start_words)
        start.push_back(sym_atom(w.c_str()));
    hostrt_object_send(x, gensym("zv~"), (long)start.size(), start.data());
    if (!bench_zv_status(x).running) {
        hostrt_object_free(x);
        return nullptr;
    }
    for (const std::vector<std::string> &m : c.setup) {
        std::vector<t_atom> args;
        for (size_t i = 1; i < m.size(); i++) {
            char *end;
            double v = strtod(m[i].c_str(), &end);
            if (*end == '\0' && end != m[i].c_str()) {
                t_atom a;
                a.a_type = A_FLOAT;
                a.a_w.w_float = v;
                args.push_back(a);
            } else {
                args.push_back(sym_atom(m[i].c_str()));
            }
        }
        hostrt_object_send(x, gensym(m[0].c_str()), (long)args.size(), args.data());
    }
    if (c.work_us > 0) {
        t_atom w = long_atom(c.work_us);
        hostrt_object_send(x, gensym("work"), 1, &w);
    }
    return x;
}

struct run_ctx {
    std::vector<t_object *> objs;
    zv_case c;
    long warm = 0, end = 0; /* the timed blocks are warm to end - 1 */
    double cpu0 = 0, cpu1 = 0, proc0 = 0, proc1 = 0;
    steady::time_point t0, t1;
    int64_t alloc0 = 0, alloc1 = 0;
    bool mismatch = false;
    t_symbol *echo = nullptr, *foo = nullptr;
    /* the threads: what the sampler on the main thread reads, and the switch counts */
    std::atomic<int> phase{BENCH_PHASE_WARM};
    std::atomic<long> audio_tid{-1}, engine_pid{-1};
    long sched_tid = -1, watchdog_tid = -1;
    double sched0 = 0, sched1 = 0, wd0 = 0, wd1 = 0;
    bench_switches sw0, sw1, eng0, eng1, sch0, sch1, wds0, wds1;
};

/* [audio thread] the switch counts of the run's threads and its engine, taken
   outside the timed span (each is a read of /proc). */
void take_switches(run_ctx &r, bench_switches &audio, bench_switches &engine,
                   bench_switches &sched_sw, bench_switches &wd_sw)
{
    audio = bench_switches_here();
    engine = bench_switches_of(r.engine_pid.load(), 0);
    sched_sw = bench_switches_of(getpid(), r.sched_tid);
    wd_sw = bench_switches_of(getpid(), r.watchdog_tid);
}

/* [audio thread] before each object's perform: the signal, the stamps, the messages. */
void fill_inputs(void *ctx, t_object *x, int64_t block, double **ins, long nins, double **outs,
                 long nouts, long frames)
{
    (void)outs, (void)nouts;
    run_ctx &r = *(run_ctx *)ctx;
    if (x == r.objs.front() && block == 0)
        bench_pin_here(r.c.pin); /* the runtime's audio thread: undone after the last block */
    if (x == r.objs.front() && block == r.warm) {
        r.audio_tid.store(bench_tid());
        take_switches(r, r.sw0, r.eng0, r.sch0, r.wds0);
        r.phase.store(BENCH_PHASE_TIMED);
        r.sched0 = bench_thread_cpu_of(r.sched_tid);
        r.wd0 = bench_thread_cpu_of(r.watchdog_tid);
        r.alloc0 = hostrt_alloc_calls();
        r.proc0 = bench_process_cpu_us();
        r.t0 = steady::now();
        r.cpu0 = bench_thread_cpu_us();
    }
    for (long i = 0; i < nins; i++)
        for (long k = 0; k < frames; k++) {
            int64_t t = block * frames + k; /* the signal is laid out in 64-sample frames */
            ins[i][k] = case_signal(r.c, (int)i, t / kBenchBlock, (int)(t % kBenchBlock));
        }
    for (int m = 0; m < r.c.messages; m++) {
        t_atom av[2];
        av[0].a_type = A_SYM;
        av[0].a_w.w_sym = r.foo;
        av[1].a_type = A_LONG;
        av[1].a_w.w_long = m;
        hostrt_object_send(x, r.echo, 2, av);
    }
}

/* [audio thread] after each perform: the output checked on the last block (the
   engine passes its input through, fifo blocks late), and the closing stamps. */
void take_outputs(void *ctx, t_object *x, int64_t block, double **ins, long nins, double **outs,
                  long nouts, long frames)
{
    (void)ins, (void)nins;
    run_ctx &r = *(run_ctx *)ctx;
    if (block != r.end - 1)
        return;
    if (x == r.objs.back()) {
        r.cpu1 = bench_thread_cpu_us();
        r.t1 = steady::now();
        r.proc1 = bench_process_cpu_us();
        r.alloc1 = hostrt_alloc_calls();
        r.sched1 = bench_thread_cpu_of(r.sched_tid);
        r.wd1 = bench_thread_cpu_of(r.watchdog_tid);
        r.phase.store(BENCH_PHASE_WARM);
        take_switches(r, r.sw1, r.eng1, r.sch1, r.wds1);
        if (r.c.pin != BENCH_PIN_NONE)
            bench_unpin_here();
    }
    int64_t late = (int64_t)(r.c.fifo > 0 ? r.c.fifo : 0) * kBenchBlock;
    for (long j = 0; j < nouts; j++)
        for (long k = 0; k < frames; k++) {
            int64_t t = block * frames + k - late;
            double want = r.c.bare ? kBareAnswer
                                   : case_signal(r.c, (int)j, t < 0 ? -1 : t / kBenchBlock,
                                                 (int)(t < 0 ? 0 : t % kBenchBlock));
            double got = outs[j][k];
            double tolerance = r.c.ascii ? 1e-5 : 0; /* six significant digits in text */
            if (fabs(got - want) > tolerance)
                r.mismatch = true;
        }
}

void free_all(std::vector<t_object *> &objs)
{
    for (t_object *x : objs)
        hostrt_object_free(x);
    objs.clear();
}

long resident_kib(const char *file, const char *field)
{
    FILE *f = fopen(file, "r");
    if (!f)
        return -1;
    char line[256];
    long total = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, field, n))
            total = (total < 0 ? 0 : total) + atol(line + n);
    fclose(f);
    return total;
}

long process_kib(long pid, const char *file, const char *field)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/%s", pid, file);
    return resident_kib(path, field);
}

double cpu_clock_us(clockid_t id)
{
    timespec t;
    clock_gettime(id, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec * 1e-3;
}

} // namespace

std::vector<t_object *> bench_zv_start(const zv_case &c)
{
    std::vector<t_object *> objs;
    for (int i = 0; i < c.objects; i++) {
        t_object *x = start_object(c);
        if (!x) {
            free_all(objs);
            return objs;
        }
        objs.push_back(x);
    }
    for (t_object *x : objs)
        hostrt_dsp(x, kBenchBlock);
    hostrt_clocks_wait_idle();
    return objs;
}

bool bench_zv_all_running(const std::vector<t_object *> &objs)
{
    for (t_object *x : objs)
        if (!bench_zv_status(x).running)
            return false;
    return true;
}

zv_status bench_zv_status(t_object *x)
{
    {
        std::lock_guard<std::mutex> hold(status_lock);
        status_of = x;
        status_text.clear();
    }
    t_atom word = sym_atom("status");
    hostrt_object_send(x, gensym("zv~"), 1, &word);
    std::string text;
    {
        std::lock_guard<std::mutex> hold(status_lock);
        status_of = nullptr;
        text.swap(status_text);
    }
    /* "zv~ status: engine running, pid N, PATH" or "zv~ status: no engine running (...)";
       further on "... since the last start: mean M ms, worst W ms (B blocks)" */
    zv_status st;
    long pid = -1;
    if (sscanf(text.c_str(), "zv~ status: engine running, pid %ld", &pid) == 1) {
        st.read = st.running = true;
        st.pid = pid;
    } else {
        st.read = text.rfind("zv~ status: no engine running", 0) == 0;
    }
    size_t at = text.find(", worst ");
    double worst_ms = 0;
    if (at != std::string::npos && sscanf(text.c_str() + at, ", worst %lf ms", &worst_ms) == 1)
        st.worst_us = worst_ms * 1e3;
    return st;
}

void bench_zv_free(std::vector<t_object *> &objs)
{
    free_all(objs);
}

double bench_thread_cpu_us()
{
    return cpu_clock_us(CLOCK_THREAD_CPUTIME_ID);
}

double bench_process_cpu_us()
{
    return cpu_clock_us(CLOCK_PROCESS_CPUTIME_ID);
}

double bench_signal_at(int channel, int64_t block, int k)
{
    if (block < 0)
        return 0; /* the answers to the priming frames */
    return signal_table()[(block * kBenchBlock + k + (int64_t)kChannelSkew * channel) &
                          (kSignalTable - 1)];
}

double bench_wide_signal_at(int channel, int64_t block, int k)
{
    if (block < 0)
        return 0;
    return wide_table()[(block * kBenchBlock + k + (int64_t)kChannelSkew * channel) &
                        (kWideTable - 1)];
}

void bench_signal(float *out, int channel, int64_t block)
{
    for (int k = 0; k < kBenchBlock; k++)
        out[k] = (float)bench_signal_at(channel, block, k);
}

bool bench_zv_init(const std::string &dist, const std::string &bare, std::string &err)
{
    dist_dir() = dist;
    bare_dir() = bare;
    hostrt_init();
    hostrt_set_sr((float)kBenchRate);
    hostrt_set_console(console_line, nullptr);
    hostrt_set_console_object_hook(console_object, nullptr);
    hostrt_set_outlet_hook(count_outlet, nullptr);
    std::string module = dist + "/externals/zv~.so";
    char why[1024] = "";
    if (!hostrt_load_module(module.c_str(), why, sizeof why)) {
        err = "cannot load the module " + module + ": " + why;
        return false;
    }
    zv_class = hostrt_class_find("zv~");
    if (!zv_class) {
        err = "the module " + module + " registers no class zv~";
        return false;
    }
    std::string engine = dist + "/bin/zv.exe";
    if (FILE *f = fopen(engine.c_str(), "rb"))
        fclose(f);
    else {
        err = "no engine at " + engine;
        return false;
    }
    return true;
}

bench_sample bench_zv_run(const zv_case &c, long warm, long blocks)
{
    bench_sample s;
    run_ctx r;
    r.c = c;
    long per = c.vector / kBenchBlock; /* frames per host block */
    r.warm = warm / per;
    r.end = r.warm + blocks / per;
    blocks = (r.end - r.warm) * per; /* what the figures are divided by */
    r.echo = gensym("echo");
    r.foo = gensym("foo");
    /* The runtime's threads anew for every run, as the limit's exchange runs on a thread of
       its own: a thread keeps its wake-up history, and an audio thread that has just woken
       many engines in turn has its next engine placed on another core (see the docs). */
    if (!c.kept_threads) {
        hostrt_shutdown();
        hostrt_init();
    }
    for (int i = 0; i < c.objects; i++) {
        t_object *x = start_object(c);
        if (!x) {
            free_all(r.objs);
            return s;
        }
        r.objs.push_back(x);
    }
    for (t_object *x : r.objs)
        hostrt_dsp(x, c.vector);
    hostrt_clocks_wait_idle(); /* the opening sections' messages are not the run's */
    r.engine_pid.store(bench_zv_status(r.objs.front()).pid);
    bench_pin_process(r.engine_pid.load(), c.pin);
    r.sched_tid = bench_find_thread("hostrt sched");
    r.watchdog_tid = bench_find_thread("zv~ watchdog");
    long errors0 = console_errors.load(), delivered0 = delivered.load();
    hostrt_run run{};
    run.blocks = r.end;
    run.vector = c.vector;
    run.realtime = 0;
    run.host_ins = -1;
    run.host_outs = -1;
    run.fill_inputs = fill_inputs;
    run.take_outputs = take_outputs;
    run.ctx = &r;
    bench_cores cores;
    if (hostrt_audio_start(&run)) {
        /* this thread samples the cores while another waits for the run's end */
        std::thread joiner([&r] {
            hostrt_audio_join();
            r.phase.store(BENCH_PHASE_DONE);
        });
        bench_sample_cores(r.phase, r.audio_tid, r.engine_pid, cores);
        joiner.join();
    }
    hostrt_clocks_wait_idle();
    bool all_running = bench_zv_all_running(r.objs);
    s.returned = (double)(delivered.load() - delivered0) / (double)(r.end * per) / c.objects;
    free_all(r.objs);
    s.cpu_us = (r.cpu1 - r.cpu0) / (double)blocks;
    s.proc_cpu_us = (r.proc1 - r.proc0) / (double)blocks;
    s.wall_us = std::chrono::duration<double, std::micro>(r.t1 - r.t0).count() / (double)blocks;
    s.alloc_calls = (double)(r.alloc1 - r.alloc0) / (double)blocks;
    s.ok = all_running && !r.mismatch && console_errors.load() == errors0 && r.cpu1 > 0;
    if (s.ok) {
        double n = (double)blocks;
        s.sched_cpu_us = (r.sched1 - r.sched0) / n;
        s.watchdog_cpu_us = (r.wd1 - r.wd0) / n;
        s.vcsw = (r.sw1.vol - r.sw0.vol) / n;
        s.ivcsw = (r.sw1.invol - r.sw0.invol) / n;
        if (r.eng0.ok && r.eng1.ok) {
            s.peer_vcsw = (r.eng1.vol - r.eng0.vol) / n;
            s.peer_ivcsw = (r.eng1.invol - r.eng0.invol) / n;
            s.peer_cpu_us = (r.eng1.cpu_us - r.eng0.cpu_us) / n;
        }
        s.others_csw = (r.sch1.vol + r.sch1.invol - r.sch0.vol - r.sch0.invol + r.wds1.vol +
                        r.wds1.invol - r.wds0.vol - r.wds0.invol) /
                       n;
        bench_note_cores(s, cores, blocks);
    }
    return s;
}

bench_memory bench_zv_memory(int objects)
{
    bench_memory m;
    zv_case c;
    long before = resident_kib("/proc/self/status", "VmRSS:");
    size_t heap_before = mallinfo2().uordblks;
    std::vector<t_object *> objs;
    for (int i = 0; i < objects; i++) {
        t_object *x = start_object(c);
        if (!x)
            break;
        objs.push_back(x);
        hostrt_dsp(x, kBenchBlock);
    }
    if ((int)objs.size() == objects) {
        hostrt_run run{};
        run.blocks = 200;
        run.vector = kBenchBlock;
        run.host_ins = run.host_outs = -1;
        if (hostrt_audio_start(&run))
            hostrt_audio_join();
        hostrt_clocks_wait_idle();
        long after = resident_kib("/proc/self/status", "VmRSS:");
        size_t heap_after = mallinfo2().uordblks;
        m.heap_per_object = ((double)heap_after - (double)heap_before) / 1024.0 / objects;
        std::vector<double> rss, priv;
        for (t_object *x : objs) {
            long pid = bench_zv_status(x).pid;
            rss.push_back((double)process_kib(pid, "status", "VmRSS:"));
            priv.push_back((double)process_kib(pid, "smaps_rollup", "Private_Clean:") +
                           (double)process_kib(pid, "smaps_rollup", "Private_Dirty:"));
        }
        m.host_per_object = (double)(after - before) / objects;
        m.engine_rss = bench_median(rss);
        m.engine_private = bench_median(priv);
        m.ok = before > 0 && after > 0 && m.engine_rss > 0;
    }
    free_all(objs);
    return m;
}
