/* Shared set-up and checks of the fuzz targets: runtime and class once, checking
   hooks, objects, memory streams, and the host allocator's balance per input. */
#include "fuzzsupport.h"

#include <stdlib.h>
#include <string.h>

#include "hostrt.h"

namespace zvfuzz {

static long held_mark = 0;

void check(bool cond, const char *what)
{
    if (cond)
        return;
    fprintf(stderr, "zvfuzz: invariant broken: %s\n", what);
    abort();
}

/* The console stays quiet; an allocator fault line ("host: ...") is a bug of the
   module, as it frees or resizes a block with the wrong size. [any thread] */
static void console_hook(void *ctx, int kind, const char *text)
{
    (void)ctx;
    if (kind == HOSTRT_FAULT) {
        fprintf(stderr, "zvfuzz: %s\n", text);
        abort();
    }
}

/* Delivered messages: a sane count and atoms the readers can make. [scheduler thread] */
static void outlet_hook(void *ctx, t_object *owner, int outlet_index, int kind, t_symbol *sel,
                        long ac, const t_atom *av)
{
    (void)ctx, (void)owner;
    check(outlet_index == 0, "engine messages leave the message outlet");
    check(ac >= 0 && (ac == 0 || av), "outlet count and atoms");
    if (kind == HOSTRT_OUT_ANYTHING)
        check(sel && strlen(sel->s_name) <= ZV_TEXT_MAX, "anything has a selector");
    if (kind == HOSTRT_OUT_FLOAT)
        check(ac == 1 && av[0].a_type == A_FLOAT, "float outlet");
    if (kind == HOSTRT_OUT_LIST)
        check(ac >= 1, "list has atoms");
    /* the object's own message after a start, the one with a long atom */
    if (kind == HOSTRT_OUT_ANYTHING && sel == gensym("zv~") && ac == 2 && av[0].a_type == A_SYM &&
        av[0].a_w.w_sym == gensym("latency") && av[1].a_type == A_LONG) {
        check(av[1].a_w.w_long >= 0, "a latency of no fewer than 0 samples");
        return;
    }
    for (long i = 0; i < ac; i++) {
        check(av[i].a_type != A_SEMI, "no semicolon inside a delivered message");
        check_atom(av[i], true, ZV_TEXT_MAX);
    }
}

uint8_t Input::take()
{
    if (size == 0)
        return 0;
    size--;
    return *data++;
}

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    hostrt_init();
    hostrt_set_console(console_hook, nullptr);
    hostrt_set_outlet_hook(outlet_hook, nullptr);
    ext_main(nullptr);
    check(hostrt_class_find("zv~") != nullptr, "class registered");
}

void check_atom(const t_atom &a, bool comma_ok, size_t max_name)
{
    switch (a.a_type) {
    case A_FLOAT:
    case A_SEMI:
        return;
    case A_COMMA:
        check(comma_ok, "comma atom where none can arise");
        return;
    case A_SYM:
        check(a.a_w.w_sym && a.a_w.w_sym->s_name, "symbol atom has a name");
        check(strlen(a.a_w.w_sym->s_name) <= max_name, "symbol name length");
        return;
    default:
        check(false, "atom type a reader can make");
    }
}

static t_atom sym_atom(const char *s)
{
    t_atom a;
    a.a_type = A_SYM;
    a.a_w.w_sym = gensym(s);
    return a;
}

static t_atom long_atom(int n)
{
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = n;
    return a;
}

zv_tilde *new_object(int n_in_sig, int n_out_sig, bool binary)
{
    t_atom av[5] = {sym_atom("-ninsig"), long_atom(n_in_sig), sym_atom("-noutsig"),
                    long_atom(n_out_sig), sym_atom("-ascii")};
    auto *x = (zv_tilde *)hostrt_object_new(hostrt_class_find("zv~"), binary ? 4 : 5, av);
    check(x != nullptr, "object made");
    return x;
}

void mark_held()
{
    held_mark = hostrt_alloc_held();
}

void check_held()
{
    hostrt_clocks_wait_idle();
    check(hostrt_alloc_faults() == 0, "no bad allocator call");
    check(hostrt_alloc_held() == held_mark, "every host block given back");
}

void free_object(zv_tilde *x)
{
    hostrt_clocks_wait_idle(); /* a tick still due would outlive the object */
    hostrt_object_free((t_object *)x);
    check_held();
}

void refuse_allocation(unsigned n)
{
    hostrt_alloc_fail_nth((long)n);
}

FILE *read_stream(const uint8_t *data, size_t size, std::vector<uint8_t> &hold)
{
    if (size == 0)
        return fopen("/dev/null", "rb");
    hold.assign(data, data + size);
    return fmemopen(hold.data(), hold.size(), "rb");
}

} // namespace zvfuzz
