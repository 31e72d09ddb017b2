/* zvbench's bare engine: as quick as the limit's child, but started by zv~ itself.
   It speaks only the binary stream without forwarded messages: it answers every
   input frame (the priming frames included) with 0.25 on every output channel and
   an empty message section, reading and writing in large system calls. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "zvwire.h"
#include "zvwire_await.h"

namespace {

constexpr size_t kInput = 1 << 16; /* bytes read at a time */

bool write_all(const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t put = write(1, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= (size_t)put;
    }
    return true;
}

int channels_after(int argc, char **argv, const char *option)
{
    for (int i = 1; i + 1 < argc; i++)
        if (!strcmp(argv[i], option))
            return atoi(argv[i + 1]);
    return 2;
}

int run(int argc, char **argv)
{
    int outs = channels_after(argc, argv, "-outchannels");
    /* the output frame and an empty message section */
    std::vector<unsigned char> answer((size_t)zvwire_binary_output_bytes(outs) + 1);
    const float quarter = 0.25f;
    for (size_t i = 0; i + 2 < answer.size(); i += ZVWIRE_FLOAT_ITEM_BYTES) {
        answer[i] = ZVWIRE_ITEM_FLOAT;
        memcpy(&answer[i + 1], &quarter, 4);
    }
    answer[answer.size() - 2] = answer[answer.size() - 1] = ZVWIRE_ITEM_SEMI;
    unsigned char opening = ZVWIRE_ITEM_SEMI;
    if (!write_all(&opening, 1))
        return 1;

    std::vector<unsigned char> in(kInput), out;
    int skip = 0;         /* payload bytes of the current item still to come */
    bool in_name = false; /* inside a symbol's name */
    bool open = false;    /* between a frame's two semicolons */
    zvwire_poller poller{0, 0}; /* as an engine of the engine library looks before it sleeps */
    for (;;) {
        zvwire_await(&poller, 0);
        ssize_t got = read(0, in.data(), in.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        out.clear();
        for (ssize_t i = 0; i < got; i++) {
            unsigned char c = in[(size_t)i];
            if (skip > 0) {
                skip--;
            } else if (in_name) {
                in_name = c != 0;
            } else if (c == ZVWIRE_ITEM_FLOAT) {
                skip = ZVWIRE_FLOAT_ITEM_BYTES - 1;
            } else if (c == ZVWIRE_ITEM_SYMBOL) {
                in_name = true;
            } else if (c == ZVWIRE_ITEM_SEMI) {
                open = !open;
                if (!open)
                    out.insert(out.end(), answer.begin(), answer.end());
            }
        }
        if (!out.empty() && !write_all(out.data(), out.size()))
            return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    return run(argc, argv);
}
