/* The JACK client of zvhost: connecting, the ports that mirror the object's signal
   inlets and outlets, the process callback that performs one host block per period
   through the runtime's external runs, and the period, xrun and timing counts. */
#include "jackdriver.h"

#include <jack/jack.h>
#include <jack/thread.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef std::chrono::steady_clock steady;

constexpr int JOIN_POLL_MS = 20; /* how soon the main thread sees a server that has gone */
/* A server that has run no period for this long while a run plays is taken for gone,
   whether or not libjack said so: a run must not wait for it for ever. */
constexpr int STALL_MS = 5000;
/* How long the end waits for libjack to close a client whose server has gone (it may
   wait for ever for a server that is not there); the process ends soon after. */
constexpr int CLOSE_WAIT_MS = 2000;

struct jackdriver_state {
    jack_client_t *client = nullptr;
    long vector = 0;      /* the server's period in frames */
    double period_us = 0; /* the period's length */
    /* The ports are changed by the main thread between runs; the callback only
       try-locks, so it never waits for a registration. */
    std::mutex ports_mu;
    std::vector<jack_port_t *> ins, outs;
    std::vector<float *> in_bufs, out_bufs; /* this period's buffers [callback] */
    /* the run being played, set before it starts */
    audiofile *files = nullptr;
    bool from_file = false;      /* the inlets get --in, not the input ports */
    hostrt_io_fn take = nullptr; /* the run's own output hook, after the ports */
    void *take_ctx = nullptr;
    /* counts [callback, read by the main thread at the end] */
    std::atomic<int64_t> periods{0}, late{0}, xruns{0};
    std::atomic<int64_t> max_ns{0};
    /* the server going away [any thread] */
    std::atomic<bool> gone{false};
    std::mutex why_mu;
    std::string why;
};

bool jackdriver_available(void)
{
    return true;
}

/* ---- the library's own messages ----------------------------------------------- */

/* libjack prints its errors itself; zvhost words the failures it meets, with the
   library's last line as the detail. */
static std::mutex library_mu;
static std::string library_last;

static void library_error(const char *msg)
{
    std::lock_guard<std::mutex> lock(library_mu);
    library_last = msg ? msg : "";
}

static void library_info(const char *) {}

/* ---- callbacks ------------------------------------------------------------------- */

static void silence(const std::vector<float *> &bufs, jack_nframes_t n)
{
    for (float *b : bufs)
        memset(b, 0, sizeof(float) * n);
}

/* [JACK's process thread] */
static int on_process(jack_nframes_t n, void *arg)
{
    auto &st = *static_cast<jackdriver_state *>(arg);
    steady::time_point t0 = steady::now();
    std::unique_lock<std::mutex> ports(st.ports_mu, std::try_to_lock);
    if (!ports.owns_lock())
        return 0; /* the ports are being made between runs: nothing plays */
    for (size_t i = 0; i < st.ins.size(); i++)
        st.in_bufs[i] = static_cast<float *>(jack_port_get_buffer(st.ins[i], n));
    for (size_t j = 0; j < st.outs.size(); j++)
        st.out_bufs[j] = static_cast<float *>(jack_port_get_buffer(st.outs[j], n));
    silence(st.out_bufs, n);
    if ((long)n != st.vector || !hostrt_audio_block())
        return 0; /* no run, or a period of another size: silence */
    int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - t0).count();
    st.periods.fetch_add(1, std::memory_order_relaxed);
    if ((double)took > st.period_us * 1e3)
        st.late.fetch_add(1, std::memory_order_relaxed);
    if (took > st.max_ns.load(std::memory_order_relaxed))
        st.max_ns.store(took, std::memory_order_relaxed);
    return 0;
}

/* [JACK's notification thread] */
static int on_xrun(void *arg)
{
    static_cast<jackdriver_state *>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

/* [a JACK thread] the server has closed the client or died */
static void on_shutdown(jack_status_t, const char *reason, void *arg)
{
    auto &st = *static_cast<jackdriver_state *>(arg);
    {
        std::lock_guard<std::mutex> lock(st.why_mu);
        st.why = reason && *reason ? reason : "the server closed the connection";
    }
    st.gone.store(true);
}

/* The run's input hook: --in, or this period's input port buffers. [process thread] */
static void fill_inlets(void *ctx, t_object *x, int64_t block, double **ins, long nins,
                        double **outs, long nouts, long frames)
{
    auto &st = *static_cast<jackdriver_state *>(ctx);
    if (st.from_file) {
        audiofile_fill(st.files, x, block, ins, nins, outs, nouts, frames);
        return;
    }
    for (long i = 0; i < nins; i++) {
        const float *src = (size_t)i < st.in_bufs.size() ? st.in_bufs[i] : nullptr;
        for (long k = 0; k < frames; k++)
            ins[i][k] = src ? (double)src[k] : 0.0;
    }
}

/* The run's output hook: the output ports, then the run's own hook. [process thread] */
static void take_outlets(void *ctx, t_object *x, int64_t block, double **ins, long nins,
                         double **outs, long nouts, long frames)
{
    auto &st = *static_cast<jackdriver_state *>(ctx);
    for (long j = 0; j < nouts && (size_t)j < st.out_bufs.size(); j++)
        for (long k = 0; k < frames; k++)
            st.out_bufs[j][k] = (float)outs[j][k];
    if (st.take)
        st.take(st.take_ctx, x, block, ins, nins, outs, nouts, frames);
}

/* ---- connecting ------------------------------------------------------------------ */

static std::string server_text(const zvhost_options &opt)
{
    return opt.jack_server.empty() ? std::string("the default JACK server")
                                   : "the JACK server \"" + opt.jack_server + "\"";
}

static std::string refusal(jack_status_t status, const zvhost_options &opt)
{
    std::string detail;
    {
        std::lock_guard<std::mutex> lock(library_mu);
        detail = library_last;
    }
    if (status & JackServerFailed)
        return "cannot connect to " + server_text(opt) + ": it is not running";
    /* jackd2 answers a taken exact name with a server error, not JackNameNotUnique */
    std::string why = (status & (JackNameNotUnique | JackServerError))
                          ? "a client named \"" + opt.jack_name + "\" may be connected already"
                      : (status & JackVersionError) ? "the server speaks another protocol version"
                      : (status & JackShmFailure)   ? "no access to its shared memory"
                      : (status & JackInitFailure)  ? "the client could not be set up"
                                                    : "status " + std::to_string((int)status);
    if (!detail.empty() && !(status & (JackNameNotUnique | JackServerError)))
        why += " (" + detail + ")";
    return server_text(opt) + " refused the client \"" + opt.jack_name + "\": " + why;
}

/* With a real-time server the process callback runs SCHED_FIFO; the scheduler thread
   goes just below it, as a host's scheduler runs above ordinary threads: a busy machine
   then cannot stop it while it holds the critical section the callback waits for. */
static void sched_below_process_thread(jack_client_t *client)
{
    int priority = jack_is_realtime(client) ? jack_client_real_time_priority(client) : -1;
    if (priority > 1)
        hostrt_sched_priority(priority - 1);
}

static void close_client(jackdriver_state &st)
{
    if (!st.client)
        return;
    hostrt_sched_priority(0);
    jack_client_t *client = st.client;
    st.client = nullptr;
    if (!st.gone.load()) {
        jack_deactivate(client);
        jack_client_close(client);
        return;
    }
    auto closed = std::make_shared<std::atomic<bool>>(false);
    std::thread closer([client, closed] {
        jack_client_close(client);
        closed->store(true);
    });
    auto until = steady::now() + std::chrono::milliseconds(CLOSE_WAIT_MS);
    while (!closed->load() && steady::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(JOIN_POLL_MS));
    if (closed->load())
        closer.join();
    else
        closer.detach(); /* left to the process's end */
}

int jackdriver_open(jackdriver &d, zvhost_options &opt, std::string &err)
{
    d.st = nullptr;
    d.connected = false;
    d.gone = true;
    jack_set_error_function(library_error);
    jack_set_info_function(library_info);
    int flags = JackNoStartServer | JackUseExactName;
    if (!opt.jack_server.empty())
        flags |= JackServerName;
    jack_status_t status = (jack_status_t)0;
    jack_client_t *client = jack_client_open(opt.jack_name.c_str(), (jack_options_t)flags, &status,
                                             opt.jack_server.c_str());
    if (!client) {
        d.why = err = "--jack: " + refusal(status, opt);
        return 1;
    }
    auto *st = new jackdriver_state;
    st->client = client;
    long vector = (long)jack_get_buffer_size(client);
    double sr = (double)jack_get_sample_rate(client);
    std::string mismatch;
    if (opt.vector_given && opt.vector != vector)
        mismatch = "--vector " + std::to_string(opt.vector) +
                   " disagrees with the JACK server's period of " + std::to_string(vector) +
                   " frames";
    else if (opt.sr_given && opt.sr != sr)
        mismatch = "--sr " + std::to_string((long)opt.sr) +
                   " disagrees with the JACK server's rate of " + std::to_string((long)sr) + " Hz";
    else if (vector < 1 || vector > OPTIONS_VECTOR_MAX)
        mismatch = "the JACK server's period of " + std::to_string(vector) +
                   " frames is beyond 1 to " + std::to_string(OPTIONS_VECTOR_MAX);
    if (!mismatch.empty()) {
        close_client(*st);
        delete st;
        err = mismatch;
        return 0;
    }
    st->vector = vector;
    st->period_us = 1e6 * (double)vector / sr;
    opt.vector = vector;
    opt.sr = sr;
    jack_set_process_callback(client, on_process, st);
    jack_set_xrun_callback(client, on_xrun, st);
    jack_on_info_shutdown(client, on_shutdown, st);
    if (jack_activate(client) != 0) {
        close_client(*st);
        delete st;
        d.why = err = "--jack: " + server_text(opt) + " would not activate the client";
        return 1;
    }
    sched_below_process_thread(client);
    d.st = st;
    d.connected = true;
    d.gone = false;
    return 1;
}

/* ---- ports and runs -------------------------------------------------------------- */

/* Under ports_mu: count ports of the kind, named prefix_1 ..., the extra ones removed. */
static int match_ports(jackdriver_state &st, std::vector<jack_port_t *> &ports, long count,
                       const char *prefix, unsigned long flags, std::string &err)
{
    while ((long)ports.size() > count) {
        jack_port_unregister(st.client, ports.back());
        ports.pop_back();
    }
    while ((long)ports.size() < count) {
        std::string name = prefix + std::to_string(ports.size() + 1);
        jack_port_t *p =
            jack_port_register(st.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        if (!p) {
            err = "cannot make the JACK port " + name;
            return 0;
        }
        ports.push_back(p);
    }
    return 1;
}

static bool check_gone(jackdriver &d)
{
    if (!d.gone && d.st && d.st->gone.load()) {
        d.gone = true;
        std::lock_guard<std::mutex> lock(d.st->why_mu);
        d.why = "the JACK server has gone: " + d.st->why;
    }
    return d.gone;
}

int jackdriver_start(jackdriver &d, t_object *x, const hostrt_run &run, audiofile &files,
                     std::string &err)
{
    if (!d.st) {
        err = "no JACK server to play to";
        return 0;
    }
    if (check_gone(d)) {
        err = d.why;
        return 0;
    }
    jackdriver_state &st = *d.st;
    long ins = 0, outs = 0; /* a port per channel, a multichannel outlet's included */
    hostrt_object_channels(x, &ins, &outs);
    {
        std::lock_guard<std::mutex> lock(st.ports_mu);
        if (!match_ports(st, st.ins, ins, "inlet_", JackPortIsInput, err) ||
            !match_ports(st, st.outs, outs, "outlet_", JackPortIsOutput, err))
            return 0;
        st.in_bufs.assign(st.ins.size(), nullptr);
        st.out_bufs.assign(st.outs.size(), nullptr);
        st.files = &files;
        st.from_file = files.in != nullptr;
        st.take = run.take_outputs;
        st.take_ctx = run.ctx;
    }
    hostrt_run r = run;
    r.vector = st.vector;
    r.fill_inputs = fill_inlets;
    r.take_outputs = take_outlets;
    r.ctx = &st;
    if (!hostrt_audio_start_external(&r)) {
        err = "the audio thread is busy";
        return 0;
    }
    return 1;
}

int jackdriver_join(jackdriver &d, std::string &err)
{
    int64_t seen = d.st ? d.st->periods.load() : 0;
    auto last_period = steady::now();
    while (hostrt_audio_running()) {
        int64_t now_periods = d.st ? d.st->periods.load() : 0;
        if (now_periods != seen) {
            seen = now_periods;
            last_period = steady::now();
        } else if (d.st && !d.st->gone.load() &&
                   steady::now() - last_period > std::chrono::milliseconds(STALL_MS)) {
            std::lock_guard<std::mutex> lock(d.st->why_mu);
            d.st->why = "no period for " + std::to_string(STALL_MS / 1000) + " s";
            d.st->gone.store(true);
        }
        if (check_gone(d)) {
            hostrt_audio_cancel();
            err = d.why;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(JOIN_POLL_MS));
    }
    return 1;
}

void jackdriver_close(jackdriver &d, std::string &line)
{
    line.clear();
    if (!d.st)
        return;
    jackdriver_state &st = *d.st;
    close_client(st);
    if (d.connected) {
        line = "jack: periods " + std::to_string(st.periods.load()) + " xruns " +
               std::to_string(st.xruns.load()) + " late " + std::to_string(st.late.load()) +
               " max-callback-us " + std::to_string((st.max_ns.load() + 500) / 1000);
    }
    delete d.st;
    d.st = nullptr;
}
