/* The benchmark's shared records: one measured run of an exchange, the cases the
   runs are made of, the result rows, and the entry points one bench file offers another. */
#ifndef ZVBENCH_H
#define ZVBENCH_H

#include <math.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "hostrt.h"
#include "zvwire.h"

constexpr int kBenchBlock = ZVWIRE_BLOCK; /* samples per channel and block */
constexpr double kBenchRate = 48000;      /* Hz: real time is kBenchRate / kBenchBlock blocks/s */

/* What one timed run gives; times are medians' raw material, per block. */
struct bench_sample {
    double cpu_us = 0;      /* CPU time of the thread that runs the exchange, per block */
    double proc_cpu_us = 0; /* CPU time of the whole process (every thread), per block */
    double wall_us = 0;     /* wall time per block */
    double alloc_calls = 0; /* host-allocator calls per block (all threads) */
    double returned = 0;    /* messages delivered per block (zv~ runs) */
    bool ok = false;        /* the run completed and its output checked out */
    /* per block: the host's other threads (NaN for the limit, which has none) */
    double sched_cpu_us = NAN, watchdog_cpu_us = NAN;
    double sampler_cpu_us = 0; /* the core sampler's, already taken out of proc_cpu_us */
    /* context switches per block: the exchange thread, the engine (the limit's child),
       the host's scheduler and watchdog threads together */
    double vcsw = NAN, ivcsw = NAN, peer_vcsw = NAN, peer_ivcsw = NAN, others_csw = NAN;
    double peer_cpu_us = NAN; /* the engine's (the limit's child's) CPU per block */
    /* cores, sampled every 2 ms of the timed span */
    int core_samples = 0;
    double same_core =
        NAN; /* share of samples with the exchange thread and the engine on one core */
    int cores = 0, peer_cores = 0; /* distinct cores each was seen on */
    int moves = 0, peer_moves = 0; /* samples on another core than the sample before */
};

/* ---- the threads of a run (threads.cpp) ------------------------------------------ */

/* Where a run's two sides are made to run: where the kernel puts them, or the
   exchange thread and the engine on two fixed cores, or both on one. */
enum { BENCH_PIN_NONE = 0, BENCH_PIN_ONE_CORE = 1, BENCH_PIN_TWO_CORES = 2 };
/* Pins the calling thread (exchange side) or every thread of process pid (engine
   side) as pin says; undone for the calling thread by bench_unpin_here. */
void bench_pin_here(int pin);
void bench_pin_process(long pid, int pin);
void bench_unpin_here();

/* Phases of a run, as its exchange thread says them to the sampler. */
enum { BENCH_PHASE_WARM = 0, BENCH_PHASE_TIMED = 1, BENCH_PHASE_DONE = 2 };

struct bench_switches {
    double vol = 0, invol = 0;
    double cpu_us = NAN; /* the task's time on a processor (schedstat), NAN unknown */
    bool ok = false;
};
struct bench_cores {
    int samples = 0, same = 0, a_cores = 0, b_cores = 0, a_moves = 0, b_moves = 0;
    double sampler_cpu_us = 0; /* the sampling thread's CPU over the timed span */
};

long bench_tid(); /* the calling thread's id */
/* The id of this process's thread of that name (as the runtime names its threads), or -1. */
long bench_find_thread(const char *name);
/* CPU time so far of a thread of this process, microseconds; NaN for none. */
double bench_thread_cpu_of(long tid);
/* Context switches so far of a thread (tid > 0) or a whole process, from /proc. */
bench_switches bench_switches_of(long pid, long tid);
bench_switches bench_switches_here(); /* of the calling thread */
/* Until phase is BENCH_PHASE_DONE, samples every 2 ms of BENCH_PHASE_TIMED
   the cores of thread a_tid of this process and of process b_pid. [the waiting thread] */
void bench_sample_cores(const std::atomic<int> &phase, const std::atomic<long> &a_tid,
                        const std::atomic<long> &b_pid, bench_cores &out);
/* One busy process per core, spinning until stopped, and their end. */
std::vector<long> bench_load_start();
void bench_load_stop(std::vector<long> &hogs);
/* Fills the sample's core and switch figures (per block of blocks). */
void bench_note_cores(bench_sample &s, const bench_cores &c, long blocks);

/* ---- the limit (limit.cpp) ---------------------------------------------------- */

enum limit_kind {
    LIMIT_RAW = 0,   /* one write of the whole input frame, one read of the whole answer */
    LIMIT_STDIO = 1, /* the same bytes one 5-byte item at a time through unlocked stdio */
    LIMIT_AWAIT = 2  /* as LIMIT_RAW, both sides looking for the other's bytes before a read
                        sleeps (zvwire_await), as both ends of zv~ do */
};

/* A child process answering every frame over two pipes, fifo frames queued; the
   parent side runs on a thread of its own. warm blocks run untimed first. */
bench_sample bench_limit_run(int kind, int channels, int fifo, long warm, long blocks,
                             int pin = BENCH_PIN_NONE);

/* The machine's own parallel capacity: k processes each burning the same CPU work
   in chunks; wall_us is the time per chunk (one "block" of every process). */
bench_sample bench_machine_run(int k, double chunk_us, long chunks);

/* ---- zv~ through the host runtime (zvruns.cpp) --------------------------------- */

struct zv_case {
    int channels = 2; /* each way */
    int fifo = 5;
    bool ascii = false;
    int messages = 0;  /* "echo" messages forwarded per block and object, each answered */
    int objects = 1;   /* each with its own engine */
    int work_us = 0;   /* engine CPU per block ("work"), microseconds */
    bool bare = false; /* the bare engine (binary, no messages) instead of the reference one */
    long vector = kBenchBlock; /* host block size, a multiple of 64; figures stay per 64 samples */
    bool wide = false; /* the wide-range test signal (bench_wide_signal_at) instead of the sine */
    bool engine_rt = false; /* "zv~ start rt": the reference engine asks for real-time scheduling */
    int pin = BENCH_PIN_NONE; /* where the audio thread and the (first) engine run */
    bool kept_threads = false; /* on the runtime's threads as the runs before left them,
                                  instead of new ones */
    std::string zvdir;        /* another engine's tree (bin/zv.exe), empty: the reference engine */
    std::vector<std::string> start_words;        /* after "zv~ start", for that engine */
    std::vector<std::vector<std::string>> setup; /* messages sent after the start (a word that
                                                    reads as a number is sent as one) */
};

/* The VST3 engine hosting the SDK's AGain at gain 1, which passes its input through bit for
   bit as the reference engine does (vst3case.cpp); false when the build has no VST3 engine. */
bool bench_vst3_case(zv_case &c);

/* Starts the runtime and loads the module of the dist tree (externals/zv~.so), as a host
   does; false with err when it can't. bare is the bare engine's tree (bin/zv.exe), empty
   when there is none. */
bool bench_zv_init(const std::string &dist, const std::string &bare, std::string &err);

/* What an object says of itself in its "zv~ status" report, which the bench asks for and
   reads back from the console as a user would (the report is not printed). */
struct zv_status {
    bool read = false;    /* a report came and its first line parsed */
    bool running = false; /* an engine runs */
    long pid = -1;        /* its process id, while it runs */
    double worst_us = 0;  /* the longest block exchange since the last start; 0 before one */
};
/* [main thread; not while the audio thread performs the object, as the report takes the
   critical section the exchange holds] */
zv_status bench_zv_status(t_object *x);
/* warm and blocks count 64-sample frames, whatever the case's host block size. */
bench_sample bench_zv_run(const zv_case &c, long warm, long blocks);
/* c.objects started objects, compiled into the runtime's chain (empty when one failed:
   its failure is on the console); and their counterpart. */
std::vector<t_object *> bench_zv_start(const zv_case &c);
bool bench_zv_all_running(const std::vector<t_object *> &objs);
void bench_zv_free(std::vector<t_object *> &objs);

/* Resident memory, in KiB. */
struct bench_memory {
    double host_per_object = 0; /* growth of this process per started object */
    double heap_per_object = 0; /* of it, C heap in use (bytes / 1024) */
    double engine_rss = 0;      /* one engine's resident set */
    double engine_private = 0;  /* of it, the pages no other process shares */
    bool ok = false;
};
bench_memory bench_zv_memory(int objects);

/* CPU time so far of the calling thread and of the whole process, in microseconds. */
double bench_thread_cpu_us();
double bench_process_cpu_us();

/* Fills a host-style vector with the bench's test signal: channel c, block b. */
void bench_signal(float *out, int channel, int64_t block);
double bench_signal_at(int channel, int64_t block, int k);
/* A signal of audio's spread of magnitudes: noise under an envelope that falls over
   five decades and rises again, so its text takes every "%g" form of six digits. */
double bench_wide_signal_at(int channel, int64_t block, int k);

/* ---- results (report.cpp) ---------------------------------------------------- */

struct bench_row {
    std::string group;  /* "exchange", "channels", "messages", "parallel", "memory" */
    std::string name;   /* what was measured */
    std::string metric; /* e.g. "host cpu/block" */
    double value = 0;   /* the median */
    std::string unit;
    std::string ratio_to; /* the baseline the ratio is against, or empty */
    double ratio = 0;
    std::string goal; /* e.g. "<= 1.5", or empty */
    int met = -1;     /* 1 met, 0 missed, -1 no goal */
};

/* A line of the plot: y per x, NaN where nothing was measured. */
struct bench_series {
    std::string name;
    std::vector<double> y;
    bool dashed = false;
};
struct bench_chart {
    std::string title, xlabel, ylabel;
    std::vector<double> x;
    std::vector<bench_series> series;
    bool log_y = false;
};

void bench_print_table(const std::vector<bench_row> &rows);
bool bench_write_csv(const std::string &path, const std::vector<bench_row> &rows);
bool bench_write_svg(const std::string &path, const std::vector<bench_chart> &charts,
                     const std::string &caption);

double bench_median(std::vector<double> v);

/* ---- real time through a JACK server (jackruns.cpp) ---------------------------- */

/* The --jack benchmark: xruns and late periods of zv~ objects in a JACK client's
   process callback against dummy-driver servers it starts. 0 when every cell ran.
   goal_only: just the cells of the goal (a real-time server, engines "rt", fifo 5),
   with no plot. */
int bench_jack_main(double seconds, bool goal_only, const std::string &csv,
                    const std::string &plot_dir);

#endif
