/* A stand-in engine for the object's tests: well-behaved by default (opening
   section "hello", then every output channel passes the input channel of the
   same number), or misbehaving in the way its first extra word names:
     exit-after N     answers N frames, then exits
     exit-start       exits before its opening section
     crash-start      kills itself before its opening section
     half-start       writes half an opening section, then reads until its input ends
     short K          answers every frame with K samples only
     extra            answers with one channel more than asked
     twice N          answers frame N twice, both answers in one write
     symbol           puts a symbol item (binary) or a word (ASCII) among the samples
     msgfail N        after N good blocks writes an output frame and exits before its section
     cut N            after N good blocks writes an output frame and a section holding the
                      message "whole 1" and the start of "cut 2", then exits
     close-output     writes the opening section, then closes its output and keeps reading
     close-output-linger  the same, but stays when its input ends
     linger           well-behaved, but stays when its input ends
     slow MS          well-behaved, but takes MS milliseconds for every block
     busy MS          well-behaved, but reads nothing for MS milliseconds after its
                      opening section
     hang-start       never writes its opening section; reads until its input ends
     hang-after N     answers N frames, then stops answering but keeps reading
     deaf             writes its opening section, then never reads again
     crash-after N    answers N frames, then kills itself (SIGKILL / TerminateProcess)
     garbage N        after N good blocks writes random bytes forever
     nulsym           answers every block with a symbol item that has no terminator
     bigsection [N]   answers every block with one message "big 0 1 ... 255 0 1 ..." of
                      N numbers (default 2000000: a 10 MB binary message section)
     orphan MODE...   first starts a child that keeps the engine's input and output open
                      and sleeps forever, then goes on as MODE... says
   The fake also answers "ping ..." with "pong ..." like the reference engine, and
   first of all appends its process id to pids.txt beside its executable, so that
   a test can check that even an engine whose start failed was reaped. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "zvengine.h"

namespace {

void put_float(float f, bool binary)
{
    if (binary) {
        unsigned char item[5] = {1};
        memcpy(item + 1, &f, 4);
        fwrite(item, 1, 5, stdout);
    } else {
        fprintf(stdout, "%g\n", (double)f);
    }
}

void put_semi(bool binary)
{
    fputs(binary ? "\x04" : ";\n", stdout);
}

void note_pid()
{
    char path[4096] = {0};
#ifdef _WIN32
    GetModuleFileNameA(NULL, path, sizeof path - 1);
    long pid = (long)_getpid();
#else
    if (readlink("/proc/self/exe", path, sizeof path - 1) < 0)
        return;
    long pid = (long)getpid();
#endif
    std::string p(path);
    size_t slash = p.find_last_of("/\\");
    if (slash == std::string::npos)
        return;
    if (FILE *f = fopen((p.substr(0, slash) + "/pids.txt").c_str(), "a")) {
        fprintf(f, "%ld\n", pid);
        fclose(f);
    }
}

void die_hard()
{
    fflush(stdout);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
}

void forever_sleeping()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void forever_reading(bool stay = false)
{
    while (getchar() != EOF) {
    }
    if (stay)
        forever_sleeping();
    exit(0);
}

/* A child that holds the engine's standard input and output and outlives it. */
void start_sleeper()
{
#ifdef _WIN32
    char self[4096] = {0};
    GetModuleFileNameA(NULL, self, sizeof self - 1);
    _spawnl(_P_NOWAIT, self, "fake", "--sleeper", NULL);
#else
    if (fork() == 0) {
        note_pid();
        forever_sleeping();
    }
#endif
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--sleeper") == 0) {
        note_pid();
        forever_sleeping();
    }
    note_pid();
    zve::set_binary_stdio();
    zve::Options o;
    std::string err;
    if (!zve::parse_args(argc, argv, o, err)) {
        fprintf(stderr, "fake: %s\n", err.c_str());
        return 2;
    }
    const bool binary = o.encoding == zve::Encoding::binary;
    std::vector<std::string> words = o.extra;
    if (!words.empty() && words[0] == "orphan") {
        start_sleeper();
        words.erase(words.begin());
    }
    const std::string mode = words.empty() ? "" : words[0];
    const long param = words.size() > 1 ? atol(words[1].c_str()) : 0;

    if (mode == "hang-start")
        forever_reading();
    if (mode == "exit-start")
        return 0;
    if (mode == "crash-start")
        die_hard();
    if (mode == "half-start") {
        fputs(binary ? "\x02hello" : "hello", stdout); /* no semicolon: the section goes on */
        if (binary)
            fputc(0, stdout);
        fflush(stdout);
        forever_reading();
    }

    zve::Stream stream(stdin, stdout, o.encoding, o.in_channels, o.out_channels);
    if (!stream.write_opening({{zve::Atom::symbol("hello")}}))
        return 1;
    if (mode == "deaf")
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    if (mode == "busy")
        std::this_thread::sleep_for(std::chrono::milliseconds(param));
    if (mode == "close-output" || mode == "close-output-linger") {
        fclose(stdout);
        forever_reading(mode == "close-output-linger");
    }

    std::vector<float> in((size_t)o.in_channels * zve::kBlockSize + 1);
    std::vector<float> out((size_t)o.out_channels * zve::kBlockSize);
    std::vector<zve::Message> messages;
    for (long block = 0;; block++) {
        if (!stream.read_block(messages, in.data())) {
            if (mode == "linger")
                forever_sleeping();
            return 0;
        }
        if (mode == "slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(param));
        if ((mode == "exit-after") && block >= param)
            return 0;
        if (mode == "crash-after" && block >= param)
            die_hard();
        if (mode == "hang-after" && block >= param)
            forever_reading();
        if (mode == "garbage" && block >= param) {
            srand(7);
            for (;;)
                if (putchar(rand() & 0xff) == EOF)
                    return 0;
        }
        std::vector<zve::Message> answers;
        for (const zve::Message &m : messages) {
            if (!m.empty() && m[0].is_symbol() && m[0].s == "ping") {
                zve::Message pong = m;
                pong[0] = zve::Atom::symbol("pong");
                answers.push_back(pong);
            }
        }
        for (int c = 0; c < o.out_channels; c++)
            for (int k = 0; k < zve::kBlockSize; k++)
                out[(size_t)c * zve::kBlockSize + k] =
                    c < o.in_channels ? in[(size_t)c * zve::kBlockSize + k] : 0.0f;

        if (mode.empty() || mode == "exit-after" || mode == "crash-after" || mode == "hang-after" ||
            mode == "garbage" || mode == "linger" || mode == "slow" || mode == "busy" ||
            ((mode == "msgfail" || mode == "cut") && block < param)) {
            if (!stream.write_block(out.data(), answers))
                return 0;
            continue;
        } else if (mode == "msgfail") { // NOLINT(readability-else-after-return): one chain of modes
            for (float f : out)
                put_float(f, binary);
            put_semi(binary);
            fflush(stdout);
            return 0;
        } else if (mode == "twice") {
            for (int copy = 0; copy < (block == param ? 2 : 1); copy++) {
                if (copy > 0)
                    put_semi(binary); /* the first answer's empty section */
                for (float f : out)
                    put_float(f, binary);
                put_semi(binary);
            }
        } else if (mode == "cut") {
            for (float f : out)
                put_float(f, binary);
            put_semi(binary);
            if (binary) {
                fwrite("\x02whole", 1, 7, stdout); /* each name and its zero byte */
                put_float(1, true);
                put_semi(true);
                fwrite("\x02"
                       "cut",
                       1, 5, stdout);
                put_float(2, true);
            } else {
                fputs("whole 1;\ncut 2", stdout);
            }
            fflush(stdout);
            return 0;
        } else if (mode == "short") {
            for (long k = 0; k < param && k < (long)out.size(); k++)
                put_float(out[(size_t)k], binary);
            put_semi(binary);
        } else if (mode == "extra") {
            for (float f : out)
                put_float(f, binary);
            for (int k = 0; k < zve::kBlockSize; k++)
                put_float(0.25f, binary);
            put_semi(binary);
        } else if (mode == "symbol") {
            put_float(out.empty() ? 0 : out[0], binary);
            fputs(binary ? "\x02oops" : "oops\n", stdout); /* the item's zero byte follows */
            if (binary)
                fputc(0, stdout);
            for (size_t k = 1; k < out.size(); k++)
                put_float(out[k], binary);
            put_semi(binary);
        } else if (mode == "nulsym") {
            stream.write_block(out.data(), {});
            fputc(2, stdout);
            for (int k = 0; k < 5000; k++)
                fputc('x', stdout);
            fflush(stdout);
            forever_reading();
        } else if (mode == "bigsection") {
            /* written item by item: a message of millions of atoms would take the
               engine itself longer to build than the host to read */
            for (float f : out)
                put_float(f, binary);
            put_semi(binary);
            fputs(binary ? "\x02"
                           "big"
                         : "big",
                  stdout);
            if (binary)
                fputc(0, stdout);
            const long count = param > 0 ? param : 2 * 1000 * 1000;
            for (long k = 0; k < count; k++) {
                if (binary)
                    put_float((float)(k & 0xff), true);
                else
                    fprintf(stdout, " %ld", k & 0xff);
            }
            put_semi(binary); /* the message */
            put_semi(binary); /* the section */
            if (fflush(stdout) != 0)
                return 0;
            continue;
        }
        /* the hand-written frames above get an empty section of their own */
        put_semi(binary);
        if (fflush(stdout) != 0)
            return 0;
    }
}
