/* The physical limit of the block exchange: a hand-written parent and child that trade
   the binary stream's very bytes over two pipes, the child answering every frame,
   fifo frames queued, with nothing else in the way. */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdio.h>
#include <thread>
#include <vector>

#include "bench.h"
#include "zvwire.h"
#include "zvwire_await.h"

namespace {

constexpr size_t kItem = ZVWIRE_FLOAT_ITEM_BYTES;
constexpr size_t kPrimingFrame = (size_t)zvwire_binary_input_bytes(0); /* ; 0 ; */

size_t in_frame_bytes(int channels)
{
    return (size_t)zvwire_binary_input_bytes(channels);
}

/* An output frame and an empty message section. */
size_t answer_bytes(int channels)
{
    return (size_t)zvwire_binary_output_bytes(channels) + 1;
}

bool read_exact(int fd, unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

bool write_all(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= (size_t)put;
    }
    return true;
}

/* The answer the child gives to every frame: 0.25 on every channel. */
std::vector<unsigned char> make_answer(int channels)
{
    std::vector<unsigned char> answer(answer_bytes(channels));
    const float f = 0.25f;
    for (size_t i = 0; i + 2 < answer.size(); i += kItem) {
        answer[i] = ZVWIRE_ITEM_FLOAT;
        memcpy(&answer[i + 1], &f, 4);
    }
    answer[answer.size() - 2] = ZVWIRE_ITEM_SEMI;
    answer[answer.size() - 1] = ZVWIRE_ITEM_SEMI;
    return answer;
}

/* The child: an opening section, then one answer per frame read (priming frames
   first), until its input ends. System calls only: it runs after a fork, with
   its buffers made before. */
[[noreturn]] void child_main(int in, int out, int fifo, bool await,
                             std::vector<unsigned char> &frame,
                             const std::vector<unsigned char> &answer)
{
    zvwire_poller poller{0, 0};
    unsigned char opening = ZVWIRE_ITEM_SEMI;
    if (!write_all(out, &opening, 1))
        _exit(1);
    for (long i = 0;; i++) {
        size_t n = i < fifo ? kPrimingFrame : frame.size();
        if (await)
            zvwire_await(&poller, in);
        if (!read_exact(in, frame.data(), n))
            _exit(0);
        if (!write_all(out, answer.data(), answer.size()))
            _exit(1);
    }
}

struct exchange {
    pid_t pid = -1;
    int to = -1, from = -1; /* the parent's ends */
};

bool spawn_child(exchange &e, int fifo, bool await, std::vector<unsigned char> &frame,
                 const std::vector<unsigned char> &answer)
{
    int down[2], up[2];
    if (pipe(down) < 0)
        return false;
    if (pipe(up) < 0) {
        close(down[0]), close(down[1]);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]), close(up[0]);
        child_main(down[0], up[1], fifo, await, frame, answer);
    }
    close(down[0]), close(up[1]);
    if (pid < 0) {
        close(down[1]), close(up[0]);
        return false;
    }
    e.pid = pid;
    e.to = down[1];
    e.from = up[0];
    return true;
}

/* Closes the child's input, lets it drain its last answers, and reaps it; from,
   when set, is the stream that owns the parent's reading end. */
void end_child(exchange &e, FILE *from)
{
    if (e.to >= 0)
        close(e.to);
    unsigned char sink[4096];
    while (e.from >= 0 && read(e.from, sink, sizeof sink) > 0) {
    }
    if (from)
        fclose(from);
    else if (e.from >= 0)
        close(e.from);
    int status;
    if (e.pid > 0)
        waitpid(e.pid, &status, 0);
}

/* Input frame bytes of one block from the test signal. */
void encode_frame(unsigned char *frame, int channels, int64_t block, float *scratch)
{
    unsigned char *p = frame;
    *p++ = ZVWIRE_ITEM_SEMI;
    if (channels == 0) {
        const float zero = 0;
        *p++ = ZVWIRE_ITEM_FLOAT;
        memcpy(p, &zero, 4);
        p += 4;
    }
    for (int c = 0; c < channels; c++) {
        bench_signal(scratch, c, block);
        for (int k = 0; k < kBenchBlock; k++) {
            *p++ = ZVWIRE_ITEM_FLOAT;
            memcpy(p, &scratch[k], 4);
            p += 4;
        }
    }
    *p = ZVWIRE_ITEM_SEMI;
}

/* The answer's samples into the output vectors; false if it is not the shape sent. */
bool decode_answer(const unsigned char *answer, int channels, float *outs)
{
    const unsigned char *p = answer;
    for (int i = 0; i < channels * ZVWIRE_BLOCK; i++, p += kItem) {
        if (p[0] != ZVWIRE_ITEM_FLOAT)
            return false;
        memcpy(&outs[i], p + 1, 4);
    }
    return p[0] == ZVWIRE_ITEM_SEMI && p[1] == ZVWIRE_ITEM_SEMI;
}

/* The same exchange item by item through the C library's buffered streams. */
bool stdio_block(FILE *to, FILE *from, int channels, int64_t block, float *scratch, float *outs)
{
    unsigned char item[kItem];
    item[0] = ZVWIRE_ITEM_FLOAT;
    putc_unlocked(ZVWIRE_ITEM_SEMI, to);
    for (int c = 0; c < channels; c++) {
        bench_signal(scratch, c, block);
        for (int k = 0; k < kBenchBlock; k++) {
            memcpy(item + 1, &scratch[k], 4);
            fwrite_unlocked(item, 1, kItem, to);
        }
    }
    putc_unlocked(ZVWIRE_ITEM_SEMI, to);
    fflush(to);
    for (int i = 0; i < channels * ZVWIRE_BLOCK; i++) {
        if (getc_unlocked(from) != ZVWIRE_ITEM_FLOAT || fread_unlocked(&outs[i], 1, 4, from) != 4)
            return false;
    }
    return getc_unlocked(from) == ZVWIRE_ITEM_SEMI && getc_unlocked(from) == ZVWIRE_ITEM_SEMI;
}

/* What the sampler on the waiting thread needs of the run. */
struct limit_watch {
    std::atomic<int> phase{BENCH_PHASE_WARM};
    std::atomic<long> tid{-1}, child{-1};
};

void parent_run(int kind, int channels, int fifo, long warm, long blocks, int pin, bench_sample &s,
                limit_watch &lw)
{
    exchange e;
    std::vector<unsigned char> frame(in_frame_bytes(channels));
    std::vector<unsigned char> answer = make_answer(channels);
    lw.tid.store(bench_tid());
    if (!spawn_child(e, fifo, kind == LIMIT_AWAIT, frame, answer))
        return;
    lw.child.store(e.pid);
    bench_pin_here(pin); /* a thread of its own: gone with the run */
    bench_pin_process(e.pid, pin);
    std::vector<float> scratch(kBenchBlock), outs((size_t)channels * ZVWIRE_BLOCK + 1);
    const unsigned char priming[kPrimingFrame] = {ZVWIRE_ITEM_SEMI, ZVWIRE_ITEM_FLOAT, 0, 0, 0, 0,
                                                  ZVWIRE_ITEM_SEMI};
    FILE *to = nullptr, *from = nullptr;
    bool ok = true;
    for (int i = 0; i < fifo && ok; i++)
        ok = write_all(e.to, priming, sizeof priming);
    unsigned char opening;
    ok = ok && read_exact(e.from, &opening, 1);
    if (ok && kind == LIMIT_STDIO) {
        to = fdopen(e.to, "w");
        from = fdopen(e.from, "r");
        ok = to && from;
    }
    double cpu0 = 0, proc0 = 0;
    zvwire_poller poller{0, 0};
    bench_switches sw0, peer0;
    std::chrono::steady_clock::time_point t0;
    for (long b = 0; ok && b < warm + blocks; b++) {
        if (b == warm) {
            sw0 = bench_switches_here();
            peer0 = bench_switches_of(e.pid, 0);
            lw.phase.store(BENCH_PHASE_TIMED);
            proc0 = bench_process_cpu_us();
            cpu0 = bench_thread_cpu_us();
            t0 = std::chrono::steady_clock::now();
        }
        if (kind == LIMIT_STDIO) {
            ok = stdio_block(to, from, channels, b, scratch.data(), outs.data());
        } else {
            encode_frame(frame.data(), channels, b, scratch.data());
            ok = write_all(e.to, frame.data(), frame.size());
            if (ok && kind == LIMIT_AWAIT)
                zvwire_await(&poller, e.from);
            ok = ok && read_exact(e.from, answer.data(), answer.size()) &&
                 decode_answer(answer.data(), channels, outs.data());
        }
    }
    if (ok) {
        double wall =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count();
        double cpu = bench_thread_cpu_us() - cpu0;
        s.proc_cpu_us = (bench_process_cpu_us() - proc0) / (double)blocks;
        lw.phase.store(BENCH_PHASE_WARM);
        bench_switches sw1 = bench_switches_here(), peer1 = bench_switches_of(e.pid, 0);
        s.vcsw = (sw1.vol - sw0.vol) / (double)blocks;
        s.ivcsw = (sw1.invol - sw0.invol) / (double)blocks;
        if (peer0.ok && peer1.ok) {
            s.peer_vcsw = (peer1.vol - peer0.vol) / (double)blocks;
            s.peer_ivcsw = (peer1.invol - peer0.invol) / (double)blocks;
            s.peer_cpu_us = (peer1.cpu_us - peer0.cpu_us) / (double)blocks;
        }
        s.cpu_us = cpu / (double)blocks;
        s.wall_us = wall / (double)blocks;
        s.ok = true;
    }
    if (to) { /* the stream owns the descriptor */
        fclose(to);
        e.to = -1;
    }
    end_child(e, from);
}

void parent_main(int kind, int channels, int fifo, long warm, long blocks, int pin, bench_sample &s,
                 limit_watch &lw)
{
    parent_run(kind, channels, fifo, warm, blocks, pin, s, lw);
    lw.phase.store(BENCH_PHASE_DONE);
}

} // namespace

/* ---- the machine's parallel capacity ---------------------------------------------- */

namespace {

volatile double burn_sink;

/* CPU work of n steps; calibrated once to microseconds. */
void burn_steps(long n)
{
    double x = 1;
    for (long i = 0; i < n; i++)
        x = x * 1.0000001 + 1e-9;
    burn_sink = x;
}

double steps_per_us()
{
    static double rate = [] {
        long n = 1000000;
        auto t0 = std::chrono::steady_clock::now();
        burn_steps(n);
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count();
        return (double)n / (us > 0 ? us : 1);
    }();
    return rate;
}

} // namespace

bench_sample bench_machine_run(int k, double chunk_us, long chunks)
{
    bench_sample s;
    long steps = (long)(chunk_us * steps_per_us());
    auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> kids;
    for (int i = 0; i < k; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            for (long c = 0; c < chunks; c++)
                burn_steps(steps);
            _exit(0);
        }
        if (pid > 0)
            kids.push_back(pid);
    }
    int status;
    for (pid_t pid : kids)
        waitpid(pid, &status, 0);
    double wall =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    s.wall_us = wall / (double)chunks;
    s.ok = (int)kids.size() == k;
    return s;
}

bench_sample bench_limit_run(int kind, int channels, int fifo, long warm, long blocks, int pin)
{
    bench_sample s;
    /* on a thread of its own, as the host's audio thread is; this one samples cores */
    limit_watch lw;
    std::thread t(parent_main, kind, channels, fifo, warm, blocks, pin, std::ref(s), std::ref(lw));
    bench_cores cores;
    bench_sample_cores(lw.phase, lw.tid, lw.child, cores);
    t.join();
    if (s.ok)
        bench_note_cores(s, cores, blocks);
    return s;
}
