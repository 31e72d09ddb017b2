/* What the threads of a run did besides their CPU: the CPU of the host's other threads
   found by name, the context switches of a thread or a process, the cores they ran on
   sampled from /proc while the timed span runs, and busy processes on every core. */
#include <dirent.h>
#include <sched.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "bench.h"

long bench_tid()
{
    return (long)syscall(SYS_gettid);
}

long bench_find_thread(const char *name)
{
    DIR *d = opendir("/proc/self/task");
    long found = -1;
    while (d && found < 0) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue;
        char path[320], comm[64] = "";
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        if (FILE *f = fopen(path, "r")) {
            if (fgets(comm, sizeof comm, f))
                comm[strcspn(comm, "\n")] = '\0';
            fclose(f);
        }
        if (!strcmp(comm, name))
            found = atol(e->d_name);
    }
    if (d)
        closedir(d);
    return found;
}

double bench_thread_cpu_of(long tid)
{
    if (tid <= 0)
        return NAN;
    /* the kernel's per-thread CPU clock of a thread of this process, by its id */
    clockid_t id = (clockid_t)((~(unsigned)tid << 3) | 6);
    timespec t;
    if (clock_gettime(id, &t) != 0)
        return NAN;
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec * 1e-3;
}

bench_switches bench_switches_of(long pid, long tid)
{
    bench_switches s;
    char path[96];
    if (tid > 0)
        snprintf(path, sizeof path, "/proc/%ld/task/%ld/status", pid, tid);
    else
        snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return s;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (!strncmp(line, "voluntary_ctxt_switches:", 24))
            s.vol = atof(line + 24);
        else if (!strncmp(line, "nonvoluntary_ctxt_switches:", 27))
            s.invol = atof(line + 27);
    }
    fclose(f);
    s.ok = true;
    /* the first figure of schedstat: nanoseconds on a processor, exact where the process
       times of stat count in ticks */
    if (tid > 0)
        snprintf(path, sizeof path, "/proc/%ld/task/%ld/schedstat", pid, tid);
    else
        snprintf(path, sizeof path, "/proc/%ld/schedstat", pid);
    if ((f = fopen(path, "r"))) {
        double ns;
        if (fscanf(f, "%lf", &ns) == 1)
            s.cpu_us = ns * 1e-3;
        fclose(f);
    }
    return s;
}

bench_switches bench_switches_here()
{
    bench_switches s;
    rusage u;
    if (getrusage(RUSAGE_THREAD, &u) == 0) {
        s.vol = (double)u.ru_nvcsw;
        s.invol = (double)u.ru_nivcsw;
        s.ok = true;
    }
    return s;
}

/* The core a task last ran on: field 39 of its stat line, counted after the
   parenthesised name (which may hold spaces). -1 when it can't be read. */
static int core_of(long pid, long tid)
{
    char path[96], line[1024];
    snprintf(path, sizeof path, "/proc/%ld/task/%ld/stat", pid, tid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    const char *p = strrchr(line, ')');
    if (!p)
        return -1;
    int field = 2;
    for (p++; *p && field < 39; p++)
        if (*p == ' ')
            field++;
    return field == 39 ? atoi(p) : -1;
}

void bench_sample_cores(const std::atomic<int> &phase, const std::atomic<long> &a_tid,
                        const std::atomic<long> &b_pid, bench_cores &out)
{
    std::set<int> a_seen, b_seen;
    int last_a = -1, last_b = -1;
    double began = NAN; /* this thread's CPU when it first saw the timed span */
    out.sampler_cpu_us = 0;
    for (;;) {
        int now = phase.load();
        if (now == BENCH_PHASE_TIMED) {
            if (isnan(began))
                began = bench_thread_cpu_us();
            int a = core_of(getpid(), a_tid.load()), b = core_of(b_pid.load(), b_pid.load());
            if (a >= 0 && b >= 0) {
                out.samples++;
                out.same += a == b;
                out.a_moves += last_a >= 0 && a != last_a;
                out.b_moves += last_b >= 0 && b != last_b;
                a_seen.insert(a);
                b_seen.insert(b);
                last_a = a, last_b = b;
            }
        } else if (!isnan(began)) { /* the span is over: what sampling it cost */
            out.sampler_cpu_us = bench_thread_cpu_us() - began;
            began = NAN;
        }
        if (now == BENCH_PHASE_DONE)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    out.a_cores = (int)a_seen.size();
    out.b_cores = (int)b_seen.size();
}

void bench_note_cores(bench_sample &s, const bench_cores &c, long blocks)
{
    s.core_samples = c.samples;
    s.same_core = c.samples > 0 ? (double)c.same / c.samples : NAN;
    s.cores = c.a_cores, s.peer_cores = c.b_cores;
    s.moves = c.a_moves, s.peer_moves = c.b_moves;
    s.sampler_cpu_us = c.sampler_cpu_us / (double)blocks;
    s.proc_cpu_us -= s.sampler_cpu_us; /* the bench's own observing is no part of either side */
}

/* The cores a pinned run uses: the last two, the same for every run. */
static cpu_set_t pin_set(int pin, bool exchange_side)
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    long core = cores - 1;
    if (pin == BENCH_PIN_TWO_CORES && !exchange_side && cores > 1)
        core = cores - 2;
    CPU_SET((int)core, &set);
    return set;
}

void bench_pin_here(int pin)
{
    if (pin == BENCH_PIN_NONE)
        return;
    cpu_set_t set = pin_set(pin, true);
    sched_setaffinity(0, sizeof set, &set);
}

void bench_pin_process(long pid, int pin)
{
    if (pin == BENCH_PIN_NONE || pid <= 0)
        return;
    cpu_set_t set = pin_set(pin, false);
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/task", pid);
    DIR *d = opendir(path);
    while (d) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        if (e->d_name[0] != '.')
            sched_setaffinity((pid_t)atol(e->d_name), sizeof set, &set);
    }
    if (d)
        closedir(d);
}

void bench_unpin_here()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < cores && c < CPU_SETSIZE; c++)
        CPU_SET((int)c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

std::vector<long> bench_load_start()
{
    std::vector<long> hogs;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cores; i++) {
        pid_t p = fork();
        if (p == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (p > 0)
            hogs.push_back(p);
    }
    return hogs;
}

void bench_load_stop(std::vector<long> &hogs)
{
    for (long p : hogs)
        kill((pid_t)p, SIGKILL);
    for (long p : hogs)
        waitpid((pid_t)p, nullptr, 0);
    hogs.clear();
}
