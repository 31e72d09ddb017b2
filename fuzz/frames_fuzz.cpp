/* Fuzz target of the block exchange's output-frame readers in both encodings,
   reached through zv_tilde_doperf on an object whose engine output is a memory
   stream of the input and whose engine input goes to /dev/null (no engine process:
   the close waits for nothing). Blocks run until a read fails and the exchange
   closes the engine; after every block, samples 0 to n - 1 of every output vector
   were written (received, or zeroed). First input bytes: bit 0 ASCII instead of
   binary, bits 1 to 3 output channels (0 to 4), bits 4 to 5 input channels (0 to
   2); the block size (0 to 64); which host allocator request to refuse (0: none). */
#include <string.h>

#include <vector>

#include "fuzzsupport.h"
#include "hostrt.h"

using namespace zvfuzz;

enum { MAX_OUT_SIG = 4, MAX_IN_SIG = 2, REFUSALS = 32 };

/* A signaling NaN marks the samples not yet written: "%f" never reads one, and a
   binary float item carries it only if its four bytes are in the input (the
   widening to double and back may well keep it), so such inputs skip the check. */
static const uint32_t UNWRITTEN = 0x7f800001u;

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
            if (memcmp(&x->out_vecs[j][k], &UNWRITTEN, sizeof(float)) == 0)
                return false;
    return true;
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
    for (int32_t i = 0; i < x->n_in_sig; i++)
        for (int k = 0; k < ZV_BLOCK; k++)
            x->in_vecs[i][k] = (float)(k - 32) / 8.0f;

    std::vector<uint8_t> hold;
    FILE *from = read_stream(in.data, in.size, hold);
    FILE *to = fopen("/dev/null", "wb");
    check(from && to, "streams opened");
    x->to_engine.store(to);
    x->from_engine.store(from);
    x->block_size = block_size;
    bool checkable = !binary || !input_holds_mark(in.data, in.size);
    refuse_allocation(refuse);
    for (size_t blocks = 0; x->from_engine.load(); blocks++) {
        check(blocks <= in.size, "every block consumes input or ends the run");
        poison_outputs(x);
        zv_tilde_doperf(x);
        check(!checkable || outputs_written(x, block_size),
              "every output sample of the block is written");
    }
    hostrt_clocks_wait_idle();
    refuse_allocation(0);
    free_object(x);
    return 0;
}
