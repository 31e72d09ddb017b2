/* Multichannel cords: the channel counts of an object's inlet cords as the host
   program sets them, the conversation of a compile ("inputchanged" for each inlet,
   "multichanneloutputs" for each multichannel outlet, both before "dsp64"), and the
   dsp64 object's answers to "getnuminputchannels" and "getnumoutputchannels". */
#include <stdint.h>

#include "hostrt_internal.h"

constexpr long MC_MAX = 1024; /* channels of one cord at most, as in the host */

typedef long (*inputchanged_fn)(void *x, long index, long count);
typedef long (*mcoutputs_fn)(void *x, long index);

/* [main thread] */
void hostrt_set_inlet_channels(t_object *x, long inlet, long channels)
{
    hostrt_objstate *st = hostrt_objstate_of(x);
    if (!st || inlet < 0 || inlet >= MC_MAX * 64)
        return;
    if ((size_t)inlet >= st->cords.size())
        st->cords.resize((size_t)inlet + 1, 1);
    st->cords[(size_t)inlet] = channels < 0 ? 0 : channels > MC_MAX ? MC_MAX : channels;
}

static long outlet_channels(long n)
{
    return n < 1 ? 1 : n > MC_MAX ? MC_MAX : n;
}

void hostrt_mc_compile(t_object *x, hostrt_objstate *st, hostrt_mc_layout &l)
{
    /* the object's flags are in its signal header, which z_dsp_setup made it */
    bool mc_inlets = st->dsp_setup && (reinterpret_cast<t_pxobject *>(x)->z_misc & Z_MC_INLETS);
    l.cords.clear();
    l.outlets.clear();
    l.silent_ins.clear();
    l.in_channels = 0;
    for (long i = 0; i < st->sig_inlets; i++) {
        long cord = (size_t)i < st->cords.size() ? st->cords[(size_t)i] : 1;
        long n = cord == 0 ? 1 : cord; /* an unconnected inlet: one channel of zeros */
        long vectors = mc_inlets ? n : 1;
        for (long k = 0; cord == 0 && k < vectors; k++)
            l.silent_ins.push_back(l.in_channels + k);
        l.cords.push_back(n);
        l.in_channels += vectors;
    }
    if (method changed = hostrt_cant_method(x, "inputchanged"))
        for (long i = 0; i < st->sig_inlets; i++)
            reinterpret_cast<inputchanged_fn>(reinterpret_cast<void (*)(void)>(changed))(
                x, i, l.cords[(size_t)i]);
    /* asked at every compile: the object may have changed its mind by a message too */
    method outs = hostrt_cant_method(x, "multichanneloutputs");
    l.out_channels = 0;
    long index = 0; /* among the signal outlets, from the left */
    for (size_t p = st->outlets.size(); p-- > 0;) {
        const hostrt_outlet *o = st->outlets[p];
        if (!o->signal)
            continue;
        long n = 1;
        if (o->multichannel && outs)
            n = outlet_channels(
                reinterpret_cast<mcoutputs_fn>(reinterpret_cast<void (*)(void)>(outs))(x, index));
        l.outlets.push_back(n);
        l.out_channels += n;
        index++;
    }
}

int hostrt_mc_query(t_symbol *sel, long index, const hostrt_mc_layout &l, long *answer)
{
    const std::vector<long> *counts = nullptr;
    if (sel == gensym("getnuminputchannels"))
        counts = &l.cords;
    else if (sel == gensym("getnumoutputchannels"))
        counts = &l.outlets;
    else
        return 0;
    *answer = index >= 0 && (size_t)index < counts->size() ? (*counts)[(size_t)index] : 0;
    return 1;
}
