/* Fuzz target of the tokenizer (zvbinbuf_text): any bytes, read exactly to their
   length and never beyond, give only float, symbol, semicolon and comma atoms,
   the same atoms whatever the buffer held before, and an exact array; a refused
   allocation keeps only the atoms made before it. First input byte: which host allocator
   request to refuse during the first pass (0: none). */
#include <string.h>

#include <vector>

#include "fuzzsupport.h"

using namespace zvfuzz;

enum {
    REFUSALS = 16,        /* the first pass may refuse request 1 to 15 */
    WORD_MAX_BYTES = 4096 /* the longest word the tokenizer keeps */
};

static std::vector<t_atom> tokenize(zvbinbuf *b, const char *text, size_t size)
{
    zvbinbuf_text(b, text, size);
    int32_t n = zvbinbuf_getnatom(b);
    const t_atom *v = zvbinbuf_getvec(b);
    check(n >= 0 && (n == 0 || v), "buffer length and array");
    for (int32_t i = 0; i < n; i++)
        check_atom(v[i], true, WORD_MAX_BYTES);
    return std::vector<t_atom>(v, v + n);
}

/* Whether a holds the first atoms of b (all of them when whole). */
static bool prefix_of(const std::vector<t_atom> &a, const std::vector<t_atom> &b, bool whole)
{
    if (a.size() > b.size() || (whole && a.size() != b.size()))
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].a_type != b[i].a_type)
            return false;
        if (a[i].a_type == A_SYM && a[i].a_w.w_sym != b[i].a_w.w_sym)
            return false;
        if (a[i].a_type == A_FLOAT &&
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the same bits, -0 apart from 0
            memcmp(&a[i].a_w.w_float, &b[i].a_w.w_float, sizeof(double)) != 0)
            return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup();
    Input in{data, size};
    unsigned refuse = in.take() % REFUSALS;
    const char *text = (const char *)in.data;

    mark_held();
    zvbinbuf *b = zvbinbuf_new();
    check(b != nullptr, "buffer made");
    refuse_allocation(refuse);
    std::vector<t_atom> cut = tokenize(b, text, in.size);
    refuse_allocation(0);
    std::vector<t_atom> first = tokenize(b, text, in.size);  /* over whatever the cut pass left */
    std::vector<t_atom> second = tokenize(b, text, in.size); /* over a full buffer */
    check(prefix_of(first, second, true), "the same text gives the same atoms");
    check(prefix_of(cut, first, false), "a refused allocation only cuts the result short");
    zvbinbuf_free(b);
    check_held();
    return 0;
}
