/* The real-time benchmark: zv~ objects played in a JACK client's process callback, as
   zvhost --jack plays them, against dummy-driver servers at 64 frames and 48 kHz started
   here with and without real-time scheduling (with it, the engines at their ordinary
   priority and asking for real time with "zv~ start rt"), on a quiet machine and with
   every core busy. Each cell counts the server's xruns and the periods whose callback took longer
   than the period; a cell without objects is the server's own baseline. */
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/thread.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "hostrt.h"

namespace {

// Measures how zv~ objects keep up with a JACK server while object count, work and fifo vary. One
// jackd child and one client last through all cells of a scheduling mode. For a cell, the main
// thread starts the objects, opens a run of a fixed number of periods and polls until it ends,
// while JACK's own threads add to the shared atomics. Those are zeroed or noted before the run and
// copied into the cell after it; engine status is asked outside the run. Once the last server has
// stopped, the cells become table rows, a CSV and, for the full sweep, a gnuplot picture.
typedef std::chrono::steady_clock steady;

// The plot script's tics (1,4,8) and x range 0.5 to 8.5 are written out by hand for these values,
// so a new count needs a change there too.
const int kObjects[] = {1, 4, 8};
const int kWork[] = {0, 200, 600};
// Fifo 0 has no queued frame to hide a slow answer behind; it is measured but carries no goal, and
// a goal-only run leaves it out.
const int kFifos[] = {5, 0};
constexpr double kPeriodUs = 1e6 * kBenchBlock / kBenchRate;

/* How the server and the engines are scheduled, in the order run. */
struct server_mode {
    bool realtime;  /* jackd -R */
    bool engine_rt; /* "zv~ start rt" */
    const char *title;
};
// The plot depends on this order: data blocks are written in it and panel p is titled from entry p
// / 2. The script's layout of 3 rows by 2 columns also assumes three modes.
const server_mode kModes[] = {{true, false, "-R (real-time server)"},
                              {true, true, "-R, engines rt"},
                              {false, false, "no real time"}};

/* What the callback counts during one cell. */
struct jack_counts {
    // Atomics, because JACK's threads write them while the main thread resets and reads them.
    std::atomic<int64_t> periods{0}, late{0}, xruns{0}, max_ns{0};
    std::atomic<int64_t> max_cpu_ns{0};  /* the longest callback's own CPU time */
    std::atomic<int64_t> max_period{-1}; /* and its period, from 0 */
    std::atomic<int> policy{-1};         /* the process thread's scheduling policy, seen once */
    std::atomic<int> priority{0};
};

// Global, as both callbacks are registered with a null argument; this works because one server and
// one client exist at a time.
jack_counts counts;
int engine_policy = -1; /* of an engine started with "rt", once one ran */

// Stays active between cells too, so it must tell a period of a run from an idle one. It returns 0
// on every path, since JACK drops a client whose process callback returns anything else.
int on_process(jack_nframes_t n, void *)
{
    steady::time_point t0 = steady::now();
    double cpu0 = bench_thread_cpu_us();
    // Below 0 means not looked at yet. The priority is stored before the policy, so a reader that
    // finds a policy also finds the priority that goes with it.
    if (counts.policy.load(std::memory_order_relaxed) < 0) {
        int policy = 0;
        sched_param p{};
        pthread_getschedparam(pthread_self(), &policy, &p);
        counts.priority.store(p.sched_priority);
        counts.policy.store(policy);
    }
    // A period outside a run, or of another size, leaves without being counted.
    if ((long)n != kBenchBlock || !hostrt_audio_block())
        return 0;
    int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - t0).count();
    int64_t cpu = (int64_t)((bench_thread_cpu_us() - cpu0) * 1e3);
    // The old value is taken, so the first counted period is number 0.
    int64_t period = counts.periods++;
    // The limit is 1e6 * 64 / 48000 = 1333.3 us; a callback of 1400 us is late, one of 1300 us is
    // not.
    if ((double)took > kPeriodUs * 1e3)
        counts.late++;
    // A plain load and store is enough, as the process thread alone raises the maximum during a
    // run. On a tie the earlier period is kept.
    if (took > counts.max_ns.load()) { /* a callback much longer than its CPU time waited */
        counts.max_ns.store(took);
        counts.max_cpu_ns.store(cpu);
        counts.max_period.store(period);
    }
    return 0;
}

int on_xrun(void *)
{
    // Never set back to 0; a cell takes the difference between its start and its end.
    counts.xruns++;
    return 0;
}

// Swallows JACK's messages; otherwise the failed attempts to connect while the server comes up
// would fill the console.
void quiet(const char *) {}

/* ---- the server and the load ---------------------------------------------------- */

struct server {
    pid_t pid = -1;
    std::string name;
    jack_client_t *client = nullptr;
};

// Copes with a server that is only partly started and with a second call, because the client and
// the pid are each tested and then cleared. The client leaves before its server is ended.
void stop_server(server &s)
{
    if (s.client) {
        jack_deactivate(s.client);
        jack_client_close(s.client);
        s.client = nullptr;
        hostrt_sched_priority(0);
    }
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        // Gives jackd up to 500 * 10 ms = 5 s to end on its own.
        for (int i = 0; i < 500 && waitpid(s.pid, nullptr, WNOHANG) != s.pid; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Returns 0 only while the child still runs. If the loop above has already reaped it, the
        // result is -1 and no signal goes to a pid that is no longer ours.
        if (waitpid(s.pid, nullptr, WNOHANG) == 0) {
            kill(s.pid, SIGKILL);
            waitpid(s.pid, nullptr, 0);
        }
        s.pid = -1;
    }
}

/* A dummy-driver server, with -R or --no-realtime, and this client on it. */
bool start_server(server &s, bool realtime, std::string &err)
{
    // The pid keeps benchmarks running side by side on servers of their own, e.g. "zvbench4321rt".
    // Both -R modes share a name, which works because one server is stopped before the next
    // starts.
    s.name = "zvbench" + std::to_string((long)getpid()) + (realtime ? "rt" : "");
    s.pid = fork();
    if (s.pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The rate and period repeat kBenchRate and kBenchBlock as text; the check after
        // connecting refuses a server that differs.
        execlp("jackd", "jackd", realtime ? "-R" : "--no-realtime", "-n", s.name.c_str(), "-d",
               "dummy", "-r", "48000", "-p", "64", (char *)nullptr);
        // Reached only when jackd could not be executed. _exit leaves the parent's copied stdio
        // buffers unflushed, so nothing is printed twice.
        _exit(127);
    }
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    // Up to 1000 tries 20 ms apart, as the server needs a while before it accepts clients.
    for (int i = 0; i < 1000 && !s.client; i++) {
        // This call reaps a jackd that ended early, so the pid is cleared and nothing is left to
        // stop.
        if (waitpid(s.pid, nullptr, WNOHANG) == s.pid) {
            s.pid = -1;
            err = "jackd ended at its start (is jackd2 installed?)";
            return false;
        }
        jack_status_t st;
        // JackNoStartServer keeps the library from launching a server of its own while ours is not
        // ready; JackServerName makes it read the name passed last.
        s.client = jack_client_open("zvbench", (jack_options_t)(JackNoStartServer | JackServerName),
                                    &st, s.name.c_str());
        if (!s.client)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!s.client) {
        err = "no JACK server " + s.name + " after 20 s";
        stop_server(s);
        return false;
    }
    // JACK takes callbacks only from an inactive client, so both are set before jack_activate.
    jack_set_process_callback(s.client, on_process, nullptr);
    jack_set_xrun_callback(s.client, on_xrun, nullptr);
    // Activation comes last in the condition: with a wrong size or rate the callback never starts.
    if (jack_get_buffer_size(s.client) != kBenchBlock ||
        jack_get_sample_rate(s.client) != kBenchRate || jack_activate(s.client) != 0) {
        err = "the server does not run at 64 frames and 48 kHz";
        stop_server(s);
        return false;
    }
    /* as zvhost --jack: the scheduler thread just below a real-time process thread */
    int priority = jack_is_realtime(s.client) ? jack_client_real_time_priority(s.client) : -1;
    // With the process thread at 10 the scheduler gets 9. Priority 1 has no real-time level below
    // it, and -1 stands for a server without real time; both leave the scheduler as it is.
    if (priority > 1)
        hostrt_sched_priority(priority - 1);
    return true;
}

/* ---- one cell ------------------------------------------------------------------ */

struct cell {
    // The plan fills cells by position, so the order of the members from here to seconds must
    // match those initialisers.
    bool realtime = false, loaded = false;
    bool engine_rt = false; /* the engines started with "rt" */
    int objects = 0, work = 0, fifo = 5;
    // Holds the planned length at first and the measured length after the run.
    double seconds = 0;
    int64_t periods = 0, late = 0, xruns = 0;
    double max_us = 0, max_cpu_us = 0; /* the longest callback, and its own CPU time */
    double worst_exchange_us = 0;      /* the longest exchange of any object with its engine */
    int64_t max_period = -1;
    bool ok = false;
};

// Fills in the results of c. If the objects can't be started it returns with ok still false and
// the figures at 0.
void run_cell(cell &c)
{
    zv_case z;
    z.objects = c.objects;
    z.work_us = c.work;
    z.fifo = c.fifo;
    z.engine_rt = c.engine_rt;
    std::vector<t_object *> objs;
    if (c.objects > 0) {
        objs = bench_zv_start(z);
        if (objs.empty())
            return;
    }
    // Asked before the run begins, since a status report may not be requested while the audio
    // thread performs the object. The first object's engine speaks for all, and a later cell
    // overwrites the answer.
    if (c.engine_rt && !objs.empty()) /* what the system granted the engines */
        engine_policy = sched_getscheduler((pid_t)bench_zv_status(objs.front()).pid);
    // 10 s make 10 * 48000 / 64 = 7500 periods.
    int64_t blocks = (int64_t)(c.seconds * kBenchRate / kBenchBlock);
    hostrt_run run{};
    run.blocks = blocks;
    run.vector = kBenchBlock;
    run.host_ins = run.host_outs = -1;
    // Zeroed before the run opens: the callback is already active and counts from the first block
    // it is given.
    counts.periods = 0;
    counts.late = 0;
    counts.max_ns = 0;
    counts.max_cpu_ns = 0;
    counts.max_period = -1;
    int64_t xruns0 = counts.xruns.load();
    steady::time_point t0 = steady::now();
    if (hostrt_audio_start_external(&run)) {
        // A stalled server can't hang the benchmark: a 10 s cell is given up after 30 s.
        auto bound = t0 + std::chrono::duration<double>(2 * c.seconds + 10);
        while (hostrt_audio_running() && steady::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hostrt_audio_cancel();
        // Rates are taken over the time that really passed, which is longer than planned when
        // periods were lost.
        c.seconds = std::chrono::duration<double>(steady::now() - t0).count();
        c.periods = counts.periods.load();
        c.late = counts.late.load();
        c.xruns = counts.xruns.load() - xruns0;
        c.max_us = (double)counts.max_ns.load() / 1e3;
        c.max_cpu_us = (double)counts.max_cpu_ns.load() / 1e3;
        c.max_period = counts.max_period.load();
        // A run cut short by the bound has fewer periods than blocks and fails here, as does one
        // whose engine died on the way.
        c.ok = c.periods == blocks && bench_zv_all_running(objs);
    }
    for (t_object *o : objs) { /* the callback's longest wait for one engine */
        double worst = bench_zv_status(o).worst_us;
        if (worst > c.worst_exchange_us)
            c.worst_exchange_us = worst;
    }
    bench_zv_free(objs);
}

// Gives names such as "-R, engines rt, loaded: 4 objects, work 200, fifo 5". A cell without
// objects stops at "server alone", as work and fifo mean nothing there.
std::string cell_name(const cell &c)
{
    std::string s = std::string(c.realtime ? "-R" : "no RT") + (c.engine_rt ? ", engines rt" : "") +
                    (c.loaded ? ", loaded: " : ", quiet: ");
    if (c.objects == 0)
        return s + "server alone";
    return s + std::to_string(c.objects) + (c.objects == 1 ? " object" : " objects") + ", work " +
           std::to_string(c.work) + ", fifo " + std::to_string(c.fifo);
}

// 3 events in 10 s give 18 per minute.
double per_minute(int64_t n, const cell &c)
{
    return c.seconds > 0 ? 60.0 * (double)n / c.seconds : NAN;
}

/* ---- the plot ------------------------------------------------------------------- */

/* xruns per minute against the object count, one panel per server mode and load,
   one line per fifo and work; gnuplot draws it when it is installed. */
bool write_plot(const std::vector<cell> &cells, const std::string &csv, const std::string &dir,
                const std::string &caption)
{
    /* the plot's data and script go beside the CSV, the picture into dir */
    std::string base = csv.substr(0, csv.find_last_of('.'));
    // A CSV at out/jack.csv gives out/jack-xruns.dat and, below, out/jack-xruns.gp.
    std::string data = base + "-xruns.dat", png = dir + "/jack-xruns.png";
    FILE *f = fopen(data.c_str(), "w");
    if (!f)
        return false;
    /* one block per panel, one column per series: objects, then xruns/min per (fifo, work) */
    for (const server_mode &m : kModes)
        for (int loaded = 0; loaded <= 1; loaded++) {
            fprintf(f, "# %s %s\n", m.title, loaded ? "loaded" : "quiet");
            for (int k : kObjects) {
                fprintf(f, "%d", k);
                for (int fifo : kFifos)
                    for (int w : kWork) {
                        double v = NAN;
                        // Stays NaN when the cell was not run or failed. The baseline cells never
                        // match, as k is at least 1.
                        for (const cell &c : cells)
                            if (c.realtime == m.realtime && c.engine_rt == m.engine_rt &&
                                c.loaded == (loaded != 0) && c.objects == k && c.fifo == fifo &&
                                c.work == w)
                                v = c.ok ? per_minute(c.xruns, c) : NAN;
                        // -1 marks a missing point, which no real rate can be; the script turns it
                        // back into a gap.
                        fprintf(f, " %g", isnan(v) ? -1.0 : v);
                    }
                fprintf(f, "\n");
            }
            // Two blank lines end a data block for gnuplot, whose index then counts mode * 2 +
            // loaded: index 3 is the second mode under load.
            fprintf(f, "\n\n");
        }
    fclose(f);
    std::string gp = base + "-xruns.gp";
    f = fopen(gp.c_str(), "w");
    if (!f)
        return false;
    fprintf(f, "set terminal pngcairo size 1200,1300 font ',10'\nset output '%s'\n", png.c_str());
    fprintf(f, "set multiplot layout 3,2 title \"xruns per minute, 64 frames at 48 kHz (%s)\"\n",
            caption.c_str());
    // The axis is logarithmic and can't show 0, so values are drawn plus 1 and a cell without
    // xruns sits at 1.
    fprintf(f, "set xlabel 'objects'\nset ylabel 'xruns per minute (+1, log)'\nset logscale y\n"
               "set xtics (1,4,8)\nset xrange [0.5:8.5]\nset yrange [0.8:*]\nset key top left\nset "
               "grid\n");
    int panels = (int)(sizeof kModes / sizeof *kModes) * 2;
    for (int panel = 0; panel < panels; panel++) {
        fprintf(f, "set title '%s, %s'\nplot ", kModes[panel / 2].title,
                panel % 2 ? "every core busy" : "quiet");
        // Column 1 is the object count. The loops must nest as those that wrote the data: fifo 5
        // with work 0 is column 2, fifo 0 with work 600 is column 7.
        int col = 2;
        for (int fifo : kFifos)
            for (int w : kWork) {
                fprintf(
                    f,
                    "%s'%s' index %d using 1:($%d < 0 ? NaN : $%d + 1) with linespoints %s lw 2 "
                    "title 'fifo %d, work %d us'",
                    col > 2 ? ", " : "", data.c_str(), panel, col, col, fifo ? "dt 1" : "dt 2",
                    fifo, w);
                col++;
            }
        fprintf(f, "\n");
    }
    fprintf(f, "unset multiplot\n");
    // Closed before gnuplot starts, so that the whole script is on disk when it reads it.
    fclose(f);
    std::string cmd = "gnuplot '" + gp + "' 2>&1";
    // A missing gnuplot makes the shell return 127, so it counts as a failed plot like an error in
    // the script.
    return system(cmd.c_str()) == 0;
}

} // namespace

// A server that won't start ends the benchmark at once, without a table or CSV. A cell that fails
// is noted and the rest still run.
int bench_jack_main(double seconds, bool goal_only, const std::string &csv,
                    const std::string &plot_dir)
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<server_mode> modes_run;
    for (const server_mode &m : kModes)
        if (!goal_only || (m.realtime && m.engine_rt))
            modes_run.push_back(m);
    std::vector<int> fifos;
    for (int fifo : kFifos)
        if (!goal_only || fifo >= 1)
            fifos.push_back(fifo);
    int modes = (int)modes_run.size();
    // Quiet and loaded, each with one baseline: 2 * (1 + 3 * 3 * 2) = 38 cells, or 2 * (1 + 3 * 3
    // * 1) = 20 for the goal alone.
    int cells_per_mode = 2 * (1 + (int)(sizeof kObjects / sizeof *kObjects) *
                                      (int)(sizeof kWork / sizeof *kWork) * (int)fifos.size());
    // Allows 1.5 s per cell for starting and stopping: 3 modes of 38 cells at 10 s come to about
    // 22 minutes.
    printf(
        "zvbench --jack: %ld cores; %d cells of %.0f s in each of %d modes (about %.0f minutes)\n",
        cores, cells_per_mode, seconds, modes, modes * cells_per_mode * (seconds + 1.5) / 60);
    fflush(stdout);
    std::vector<cell> cells;
    std::string rt_note;
    int failed = 0;
    for (const server_mode &m : modes_run) {
        bool realtime = m.realtime;
        server s;
        std::string err;
        // start_server has cleaned up after itself when it fails, so there is nothing to stop
        // here.
        if (!start_server(s, realtime, err)) {
            fprintf(stderr, "zvbench: %s\n", err.c_str());
            return 1;
        }
        for (bool loaded : {false, true}) {
            std::vector<long> hogs;
            if (loaded)
                hogs = bench_load_start();
            std::vector<cell> plan;
            // The baseline goes first and runs under the same load, to show which xruns are the
            // server's own.
            plan.push_back(cell{realtime, loaded, m.engine_rt, 0, 0, 5, seconds});
            for (int k : kObjects)
                for (int w : kWork)
                    for (int fifo : fifos)
                        plan.push_back(cell{realtime, loaded, m.engine_rt, k, w, fifo, seconds});
            for (cell &c : plan) {
                // Makes the callback look up its scheduling again in this cell.
                counts.policy = -1;
                run_cell(c);
                if (!c.ok) {
                    fprintf(stderr, "zvbench: %s did not play all its periods\n",
                            cell_name(c).c_str());
                    failed++;
                }
                fprintf(stderr,
                        "zvbench: %s: xruns %lld, late %lld, max %.0f us (%.0f us of CPU, period "
                        "%lld), "
                        "longest exchange %.0f us\n",
                        cell_name(c).c_str(), (long long)c.xruns, (long long)c.late, c.max_us,
                        c.max_cpu_us, (long long)c.max_period, c.worst_exchange_us);
                cells.push_back(c);
            }
            bench_load_stop(hogs);
        }
        int policy = counts.policy.load();
        // In a full sweep the note comes from the plain -R mode and the later modes leave it
        // alone; a goal-only run has just the mode with rt engines to take it from.
        if (realtime && (!m.engine_rt || goal_only))
            rt_note = policy == SCHED_FIFO || policy == SCHED_RR
                          ? "granted: the process callback ran SCHED_FIFO/RR at priority " +
                                std::to_string(counts.priority.load())
                          : "NOT granted: the process callback ran at normal priority";
        stop_server(s);
    }
    printf("-R real-time scheduling: %s\n", rt_note.c_str());
    printf("engines started with rt: %s\n",
           engine_policy == SCHED_FIFO ? "granted: SCHED_FIFO" : "NOT granted: normal priority");

    std::vector<bench_row> rows;
    for (const cell &c : cells) {
        std::string name = cell_name(c);
        // The baseline and fifo 0 are reported without a goal. Where there is one, a cell that did
        // not finish counts as missed, even with no xruns.
        bool goal = c.objects > 0 && c.fifo >= 1; /* every work here fits the 1333 us period */
        double x = c.ok ? per_minute(c.xruns, c) : NAN;
        rows.push_back(bench_row{"jack", name, "xruns/min", x, "", "", NAN, goal ? "<= 0" : "",
                                 goal ? (c.ok && c.xruns == 0) : -1});
        rows.push_back(bench_row{"jack", name, "late periods/min",
                                 c.ok ? per_minute(c.late, c) : NAN, "", "", NAN, "", -1});
        // A ratio above 1 means that the longest callback overran its period: 2000 us gives 1.5.
        rows.push_back(bench_row{"jack", name, "max callback", c.max_us, "us", "period",
                                 c.max_us / kPeriodUs, "", -1});
        // A low ratio shows that the callback mostly waited: 300 us of CPU in 1500 us gives 0.2.
        rows.push_back(bench_row{"jack", name, "its CPU time", c.max_cpu_us, "us", "max callback",
                                 c.max_us > 0 ? c.max_cpu_us / c.max_us : NAN, "", -1});
        if (c.objects > 0)
            rows.push_back(bench_row{"jack", name, "longest exchange", c.worst_exchange_us, "us",
                                     "max callback",
                                     c.max_us > 0 ? c.worst_exchange_us / c.max_us : NAN, "", -1});
    }
    bench_print_table(rows);
    char caption[160];
    // Tests for the prefix, since "NOT granted" contains the word as well.
    snprintf(caption, sizeof caption, "%ld cores, %.0f s per cell, -R %s", cores, seconds,
             rt_note.rfind("granted", 0) == 0 ? "granted" : "not granted");
    bool wrote = bench_write_csv(csv, rows);
    bool plotted = !goal_only && write_plot(cells, csv, plot_dir, caption);
    printf("\nwrote %s%s\n", csv.c_str(),
           plotted     ? (" and " + plot_dir + "/jack-xruns.png").c_str()
           : goal_only ? ""
                       : " (no plot: gnuplot missing or failed)");
    // A missing plot does not fail the benchmark; an incomplete cell or an unwritten CSV does.
    return failed || !wrote ? 1 : 0;
}
