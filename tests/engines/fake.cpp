/* A stand-in engine for the object's tests: well-behaved by default (opening
   section "hello", then every output channel passes the input channel of the
   same number), or misbehaving in the way its first extra word names:
     exit-after N     answers N frames, then exits
     short K          answers every frame with K samples only
     extra            answers with one channel more than asked
     symbol           puts a symbol item (binary) or a word (ASCII) among the samples
     msgfail N        after N good blocks writes an output frame and exits before its section
     close-output     writes the opening section, then closes its output and keeps reading
     hang-start       never writes its opening section; reads until its input ends
     hang-after N     answers N frames, then stops answering but keeps reading
     crash-after N    answers N frames, then kills itself (SIGKILL / TerminateProcess)
     garbage N        after N good blocks writes random bytes forever
     nulsym           answers every block with a symbol item that has no terminator
     bigsection       answers every block with a 10 MB message section
   The fake also answers "ping ..." with "pong ..." like the reference engine. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <unistd.h>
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

void die_hard()
{
    fflush(stdout);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
}

void forever_reading()
{
    while (getchar() != EOF) {
    }
    exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    zve::set_binary_stdio();
    zve::Options o;
    std::string err;
    if (!zve::parse_args(argc, argv, o, err)) {
        fprintf(stderr, "fake: %s\n", err.c_str());
        return 2;
    }
    const bool binary = o.encoding == zve::Encoding::binary;
    const std::string mode = o.extra.empty() ? "" : o.extra[0];
    const long param = o.extra.size() > 1 ? atol(o.extra[1].c_str()) : 0;

    if (mode == "hang-start")
        forever_reading();

    zve::Stream stream(stdin, stdout, o.encoding, o.in_channels, o.out_channels);
    if (!stream.write_messages({{zve::Atom::symbol("hello")}}))
        return 1;
    if (mode == "close-output") {
        fclose(stdout);
        forever_reading();
    }

    std::vector<float> in((size_t)o.in_channels * zve::kBlockSize + 1);
    std::vector<float> out((size_t)o.out_channels * zve::kBlockSize);
    std::vector<zve::Message> messages;
    for (long block = 0;; block++) {
        if (!stream.read_block(messages, in.data()))
            return 0;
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
            mode == "garbage" || (mode == "msgfail" && block < param)) {
            stream.write_output(out.data());
        } else if (mode == "msgfail") {
            for (float f : out)
                put_float(f, binary);
            put_semi(binary);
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
            fputs(binary ? std::string("\x02oops", 6).c_str() : "oops\n", stdout);
            if (binary)
                fputc(0, stdout);
            for (size_t k = 1; k < out.size(); k++)
                put_float(out[k], binary);
            put_semi(binary);
        } else if (mode == "nulsym") {
            stream.write_output(out.data());
            stream.write_messages({});
            fputc(2, stdout);
            for (int k = 0; k < 5000; k++)
                fputc('x', stdout);
            fflush(stdout);
            forever_reading();
        } else if (mode == "bigsection") {
            stream.write_output(out.data());
            zve::Message big{zve::Atom::symbol("big")};
            for (int k = 0; k < 2 * 1000 * 1000; k++)
                big.push_back(zve::Atom::number(k & 0xff));
            answers.push_back(big);
        }
        if (!stream.write_messages(answers))
            return 0;
    }
}
