/* Fuzz target of the block exchange (zv_tilde_doperf) in both encodings: its
   output-frame readers, fed from a memory stream of the input, and its input-frame
   writers, which write to a memory stream (there is no engine process, so the close
   waits for nothing). Blocks run until a read fails and the exchange closes the
   engine. After every block, samples 0 to n - 1 of every output vector were written
   (received, or zeroed), and the block wrote exactly one input frame, byte for byte
   as built here from the item layout and snprintf "%g". First input bytes: bit 0
   ASCII instead of binary, bits 1 to 3 output channels (0 to 4), bits 4 to 5 input
   channels (0 to 2); the block size (0 to 64); which host allocator request to
   refuse (0: none). */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "hostrt.h"

using namespace zvfuzz;

enum { MAX_OUT_SIG = 4, MAX_IN_SIG = 2, REFUSALS = 32 };

/* A signaling NaN marks the samples not yet written: "%f" never reads one, and a
   binary float item carries it only if its four bytes are in the input (the
   widening to double and back may well keep it), so such inputs skip the check. */
static const uint32_t UNWRITTEN = 0x7f800001u;

/* Input samples with long, short, tiny, huge and rounding "%g" texts. */
static const float SAMPLES[] = {0.0f,          -0.0f,        1.0f,       -0.5f,
                                0.1f,          -1.0f / 3.0f, 1e-45f,     1.17549435e-38f,
                                3.4028235e38f, 123456.5f,    9999995.0f, 0.000123456789f,
                                -65504.0f,     2.5e-7f,      1e15f,      -1e-15f};

static bool input_holds_mark(const uint8_t *data, size_t size)
{
    return memmem(data, size, &UNWRITTEN, sizeof UNWRITTEN) != nullptr;
}

static void poison_outputs(zv_tilde *x)
{
    for (int32_t j = 0; j < x->n_out_sig; j++)
        for (int k = 0; k < ZV_BLOCK; k++)
            memcpy(&x->out_vecs[j][k], &UNWRITTEN, sizeof(float));
}

static bool outputs_written(zv_tilde *x, int32_t n)
{
    for (int32_t j = 0; j < x->n_out_sig; j++)
        for (int32_t k = 0; k < n; k++)
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the mark's bits, not a value
            if (memcmp(&x->out_vecs[j][k], &UNWRITTEN, sizeof(float)) == 0)
                return false;
    return true;
}

static void put_item(std::string &out, float f)
{
    out.push_back('\x01');
    out.append((const char *)&f, sizeof f); /* native byte order */
}

/* The input frame of one block: each channel's first n samples, then zeros up to 64. */
static std::string input_frame(zv_tilde *x, int32_t n)
{
    std::string out;
    if (x->binary) {
        out.push_back('\x04');
        if (x->n_in_sig == 0)
            put_item(out, 0);
        for (int32_t i = 0; i < x->n_in_sig; i++)
            for (int k = 0; k < ZV_BLOCK; k++)
                put_item(out, k < n ? x->in_vecs[i][k] : 0.0f);
        out.push_back('\x04');
        return out;
    }
    out += ";\n";
    if (x->n_in_sig == 0)
        out += "0\n";
    for (int32_t i = 0; i < x->n_in_sig; i++)
        for (int k = 0; k < ZV_BLOCK; k++) {
            char line[64];
            if (k < n)
                snprintf(line, sizeof line, "%g\n", (double)x->in_vecs[i][k]);
            else
                snprintf(line, sizeof line, "0\n");
            out += line;
        }
    out += ";\n";
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup();
    Input in{data, size};
    uint8_t shape = in.take();
    bool binary = !(shape & 1);
    int n_out_sig = ((shape >> 1) & 7) % (MAX_OUT_SIG + 1);
    int n_in_sig = ((shape >> 4) & 3) % (MAX_IN_SIG + 1);
    int32_t block_size = in.take() % (ZV_BLOCK + 1);
    unsigned refuse = in.take() % REFUSALS;

    mark_held();
    zv_tilde *x = new_object(n_in_sig, n_out_sig, binary);
    zv_tilde_dsp64(x, nullptr, nullptr, 48000, ZV_BLOCK, 0); /* lays out the vectors */
    check(x->audio_buf != nullptr || n_in_sig + n_out_sig == 0, "signal storage");
    const size_t nsamples = sizeof SAMPLES / sizeof SAMPLES[0];
    for (int32_t i = 0; i < x->n_in_sig; i++)
        for (int k = 0; k < ZV_BLOCK; k++)
            x->in_vecs[i][k] = SAMPLES[((size_t)k + (size_t)i * 5) % nsamples];
    std::string frame = input_frame(x, block_size);

    std::vector<uint8_t> hold;
    char *written = nullptr; /* what the exchange wrote; valid after each flush */
    size_t written_size = 0, checked = 0;
    FILE *from = read_stream(in.data, in.size, hold);
    FILE *to = open_memstream(&written, &written_size);
    check(from && to, "streams opened");
    x->to_engine.store(to);
    x->from_engine.store(from);
    x->block_size = block_size;
    bool checkable = !binary || !input_holds_mark(in.data, in.size);
    refuse_allocation(refuse);
    for (size_t blocks = 0; x->from_engine.load(); blocks++) {
        check(blocks <= in.size, "every block consumes input or ends the run");
        poison_outputs(x);
        zv_tilde_doperf(x); /* flushes its frame, or closes the stream at the end */
        check(!checkable || outputs_written(x, block_size),
              "every output sample of the block is written");
        check(written_size - checked == frame.size() &&
                  memcmp(written + checked, frame.data(), frame.size()) == 0,
              "the block wrote one input frame");
        checked = written_size;
    }
    hostrt_clocks_wait_idle();
    refuse_allocation(0);
    free_object(x);
    free(written);
    return 0;
}
