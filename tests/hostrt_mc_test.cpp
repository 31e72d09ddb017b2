/* The host runtime's multichannel cords, with a small class of the test's own: the
   conversation of a compile ("inputchanged", "multichanneloutputs", then "dsp64"), the
   dsp64 object's answers, and the vectors a perform routine gets. */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "testsupport.h"

using namespace zvtest;

namespace {

/* The object: a signal header, the flags and counts the case gives it, and what the
   host told it. */
struct mcobj {
    t_pxobject x_obj;
    long outs_asked; /* what multichanneloutputs answers */
    std::vector<std::string> *calls;
    long nins, nouts;          /* of the last perform call */
    std::vector<double> first; /* the first sample of every input vector, last perform */
};

std::vector<std::string> calls_made;

t_class *mc_class, *plain_class;
int inlets_of_next = 1, mc_flag_of_next = 1;

void *mcobj_new(t_symbol *, long, t_atom *)
{
    t_class *c = mc_flag_of_next ? mc_class : plain_class;
    auto *x = (mcobj *)object_alloc(c);
    z_dsp_setup(&x->x_obj, inlets_of_next);
    if (mc_flag_of_next)
        x->x_obj.z_misc = (short)(x->x_obj.z_misc | Z_MC_INLETS);
    outlet_new(x, nullptr);
    outlet_new(x, "signal");             /* the right signal outlet: one channel */
    outlet_new(x, "multichannelsignal"); /* the left one: outs_asked channels */
    x->outs_asked = 3;
    x->calls = new std::vector<std::string>;
    new (&x->first) std::vector<double>;
    return x;
}

void mcobj_free(mcobj *x)
{
    z_dsp_free(&x->x_obj);
    delete x->calls;
    x->first.~vector();
}

long mcobj_inputchanged(mcobj *x, long index, long count)
{
    x->calls->push_back("inputchanged " + std::to_string(index) + " " + std::to_string(count));
    return 1;
}

long mcobj_multichanneloutputs(mcobj *x, long index)
{
    x->calls->push_back("multichanneloutputs " + std::to_string(index));
    return index == 0 ? x->outs_asked : 99; /* only the left outlet is multichannel */
}

void mcobj_perform(mcobj *x, t_object *, double **ins, long nins, double **, long nouts, long, long,
                   void *)
{
    x->nins = nins;
    x->nouts = nouts;
    x->first.assign((size_t)nins, 0.0);
    for (long i = 0; i < nins; i++)
        x->first[(size_t)i] = ins[i][0];
}

long ask(t_object *dsp64, const char *what, mcobj *x, long index)
{
    /* the host's protocol: the index and the answer travel as pointers */
    void *at = (void *)(intptr_t)index; // NOLINT(performance-no-int-to-ptr)
    return (long)(intptr_t)object_method_imp(dsp64, gensym(what), x, at, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
}

void mcobj_dsp64(mcobj *x, t_object *dsp64, short *count, double, long, long)
{
    std::string answers = "dsp64";
    for (long i = 0; i < x->x_obj.z_in; i++)
        answers += " in" + std::to_string(i) + "=" +
                   std::to_string(ask(dsp64, "getnuminputchannels", x, i)) + "/" +
                   std::to_string(count[i]);
    for (long j = 0; j < 2; j++)
        answers += " out" + std::to_string(j) + "=" +
                   std::to_string(ask(dsp64, "getnumoutputchannels", x, j));
    x->calls->push_back(answers);
    object_method_imp(dsp64, gensym("dsp_add64"), x, reinterpret_cast<void *>(&mcobj_perform),
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

template <typename F> method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)(void)>(f));
}

t_class *make_class(const char *name)
{
    t_class *c = class_new(name, as_method(mcobj_new), as_method(mcobj_free), (long)sizeof(mcobj),
                           nullptr, A_GIMME, 0);
    class_addmethod(c, as_method(mcobj_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, as_method(mcobj_inputchanged), "inputchanged", A_CANT, 0);
    class_addmethod(c, as_method(mcobj_multichanneloutputs), "multichanneloutputs", A_CANT, 0);
    class_dspinit(c);
    class_register(gensym("box"), c);
    return c;
}

mcobj *make(int inlets, int mc_flag)
{
    ensure_runtime();
    if (!mc_class) {
        mc_class = make_class("hostrt_mc_test~");
        plain_class = make_class("hostrt_mc_plain~");
    }
    inlets_of_next = inlets;
    mc_flag_of_next = mc_flag;
    return (mcobj *)hostrt_object_new(mc_flag ? mc_class : plain_class, 0, nullptr);
}

void fill_ones(void *, t_object *, int64_t, double **ins, long nins, double **, long, long frames)
{
    for (long i = 0; i < nins; i++)
        for (long k = 0; k < frames; k++)
            ins[i][k] = 1.0 + (double)i;
}

void run_one(mcobj *x)
{
    hostrt_run r{};
    r.blocks = 1;
    r.vector = 8;
    r.host_ins = r.host_outs = -1;
    r.fill_inputs = fill_ones;
    ASSERT_EQ(hostrt_audio_start(&r), 1);
    hostrt_audio_join();
    (void)x;
}

} // namespace

/* Before "dsp64": "inputchanged" with each inlet's count, then "multichanneloutputs" of the
   multichannel outlet (index among the signal outlets, from the left); the dsp64 object
   answers with the cords' counts (an unconnected inlet has one channel, its count entry 0)
   and the outlets' channels. An object with Z_MC_INLETS gets every channel of its cords,
   another the first of each; an unconnected inlet's vectors are zeros whatever the input
   hook wrote. */
TEST(HostrtMc, CompileTellsTheCordsAndPerformGetsTheirChannels)
{
    const struct {
        int inlets, mc_flag;
        std::vector<long> cords; /* set on the inlets in order; -1 leaves one unset */
        std::vector<std::string> calls;
        long nins, nouts;
        std::vector<double> first;
    } cases[] = {
        {1,
         1,
         {4},
         {"inputchanged 0 4", "multichanneloutputs 0", "dsp64 in0=4/1 out0=3 out1=1"},
         4,
         4,
         {1, 2, 3, 4}},
        {2,
         1,
         {2, 0},
         {"inputchanged 0 2", "inputchanged 1 1", "multichanneloutputs 0",
          "dsp64 in0=2/1 in1=1/0 out0=3 out1=1"},
         3,
         4,
         {1, 2, 0}},
        {2,
         1,
         {-1, 3},
         {"inputchanged 0 1", "inputchanged 1 3", "multichanneloutputs 0",
          "dsp64 in0=1/1 in1=3/1 out0=3 out1=1"},
         4,
         4,
         {1, 2, 3, 4}},
        {2,
         0,
         {5, 2},
         {"inputchanged 0 5", "inputchanged 1 2", "multichanneloutputs 0",
          "dsp64 in0=5/1 in1=2/1 out0=3 out1=1"},
         2,
         4,
         {1, 2}},
        {1,
         0,
         {0},
         {"inputchanged 0 1", "multichanneloutputs 0", "dsp64 in0=1/0 out0=3 out1=1"},
         1,
         4,
         {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.inlets) + " inlets, flag " + std::to_string(c.mc_flag));
        mcobj *x = make(c.inlets, c.mc_flag);
        ASSERT_NE(x, nullptr);
        for (size_t i = 0; i < c.cords.size(); i++)
            if (c.cords[i] >= 0)
                hostrt_set_inlet_channels((t_object *)x, (long)i, c.cords[i]);
        ASSERT_EQ(hostrt_dsp((t_object *)x, 8), 1);
        EXPECT_EQ(*x->calls, c.calls);
        long ins = 0, outs = 0;
        hostrt_object_channels((t_object *)x, &ins, &outs);
        EXPECT_EQ(ins, c.nins);
        EXPECT_EQ(outs, c.nouts);
        run_one(x);
        EXPECT_EQ(x->nins, c.nins);
        EXPECT_EQ(x->nouts, c.nouts);
        EXPECT_EQ(x->first, c.first);
        hostrt_object_free((t_object *)x);
    }
}

/* The outlet's channels follow what the object answers at each compile, held to what a
   cord carries (1 to 1024); the box shows a multichannel outlet as such. */
TEST(HostrtMc, OutletChannelsFollowEachCompile)
{
    mcobj *x = make(1, 1);
    int kinds[3] = {-1, -1, -1};
    ASSERT_EQ(hostrt_object_outlets((t_object *)x, kinds, 3), 3);
    EXPECT_EQ(kinds[0], 2);
    EXPECT_EQ(kinds[1], 1);
    EXPECT_EQ(kinds[2], 0);
    const struct {
        long asked, channels;
    } cases[] = {{3, 3}, {1024, 1024}, {5000, 1024}, {0, 1}, {-7, 1}};
    for (const auto &c : cases) {
        x->outs_asked = c.asked;
        ASSERT_EQ(hostrt_dsp((t_object *)x, 8), 1);
        long ins = 0, outs = 0;
        hostrt_object_channels((t_object *)x, &ins, &outs);
        EXPECT_EQ(outs, c.channels + 1) << c.asked;
    }
    hostrt_object_free((t_object *)x);
}
