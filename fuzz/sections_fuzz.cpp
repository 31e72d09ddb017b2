/* Fuzz target of the message-section readers (zv_tilde_readmessages, and the start
   sequence's zv_tilde_readopening) in both encodings, with delivery by the clock:
   sections are read from a memory stream until it ends; pending only ever gains
   atoms a reader can make, every complete section consumes input, delivery sees
   well-formed messages, and every host block comes back. First input byte: bit 0
   ASCII instead of binary, bit 1 the first section through the start sequence's
   reader, bits 2 to 6 which host allocator request to refuse (0: none). */
#include <vector>

#include "fuzzsupport.h"
#include "hostrt.h"
#include "zvwatchdog.h"
#include "zvwire.h"

using namespace zvfuzz;

enum {
    BINARY_NAME_MAX = ZVWIRE_SYMBOL_MAX - 1,     /* name bytes of a symbol item */
    ASCII_NAME_MAX = ZVWIRE_SECTION_WORD_MAX + 1 /* a word the reader keeps and its ';' */
};

/* The atoms pending gained since it held `from` atoms. [critical section held] */
static void check_new_pending(zv_tilde *x, int32_t from, bool binary)
{
    int32_t n = zvbinbuf_getnatom(x->pending);
    const t_atom *v = zvbinbuf_getvec(x->pending);
    for (int32_t i = from; i < n; i++)
        check_atom(v[i], !binary, binary ? BINARY_NAME_MAX : ASCII_NAME_MAX);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup();
    Input in{data, size};
    uint8_t mode = in.take();
    bool binary = !(mode & 1);
    bool opening = (mode & 2) != 0;
    unsigned refuse = (mode >> 2) & 31;

    mark_held();
    zv_tilde *x = new_object(0, 0, binary);
    std::vector<uint8_t> hold;
    FILE *f = read_stream(in.data, in.size, hold);
    check(f != nullptr, "stream opened");
    refuse_allocation(refuse);
    size_t sections = 0;
    for (;;) {
        int ok;
        if (opening && sections == 0) {
            zvwatch unwatched; /* no engine to end */
            zvwatchdog_arm(&unwatched, -1, ZVWATCHDOG_START);
            ok = zv_tilde_readopening(x, f, &unwatched, 320) > 0;
            critical_enter(0);
            /* a whole section follows the object's own "zv~ latency 320", unless the
               delivery tick has taken it already (the outlet hook sees it then) */
            const t_atom *v = zvbinbuf_getvec(x->pending);
            bool said = zvbinbuf_getnatom(x->pending) >= 4 && v[0].a_type == A_SYM &&
                        v[0].a_w.w_sym == gensym("zv~") && v[2].a_type == A_LONG &&
                        v[2].a_w.w_long == 320 && v[3].a_type == A_SEMI;
            check_new_pending(x, said ? 4 : 0, binary);
            critical_exit(0);
        } else {
            critical_enter(0);
            int32_t from = zvbinbuf_getnatom(x->pending);
            ok = zv_tilde_readmessages(x, f);
            check_new_pending(x, from, binary);
            critical_exit(0);
        }
        if (!ok)
            break;
        check(++sections <= in.size, "every complete section consumes input");
    }
    hostrt_clocks_wait_idle();
    refuse_allocation(0);
    fclose(f);
    free_object(x);
    return 0;
}
