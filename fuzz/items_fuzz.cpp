/* Fuzz target of the binary item reader (zv_tilde_getatom) on a memory stream:
   every item read is a float, symbol or semicolon atom with a name of at most 4095
   bytes, every successful read consumes input, and a failed read leaves its atom
   untouched. */
#include <string.h>

#include <vector>

#include "fuzzsupport.h"
#include "zvwire.h"

using namespace zvfuzz;

/* name bytes of the longest symbol item read back: the bound less its zero byte */
enum { ITEM_NAME_MAX = ZVWIRE_SYMBOL_MAX - 1 };

static const short UNTOUCHED = 0x5a5a; /* a type no reader writes */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup();
    std::vector<uint8_t> hold;
    FILE *f = read_stream(data, size, hold);
    check(f != nullptr, "stream opened");
    long at = ftell(f);
    for (;;) {
        t_atom a;
        a.a_type = UNTOUCHED;
        a.a_w.w_long = 0x5a5a5a5a;
        if (!zv_tilde_getatom(&a, f)) {
            check(a.a_type == UNTOUCHED && a.a_w.w_long == 0x5a5a5a5a,
                  "a failed read leaves the atom untouched");
            break;
        }
        check_atom(a, false, ITEM_NAME_MAX);
        long now = ftell(f);
        check(now > at, "a read item consumes bytes");
        at = now;
    }
    fclose(f);
    return 0;
}
