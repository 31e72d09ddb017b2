/* The benchmark's VST3 case: the VST3 engine (engines/vst3) hosting the VST3 SDK's AGain
   at gain 1, which multiplies every sample by 1 and so answers the input bit for bit, as
   the reference engine does: the same run's check of the output holds for both, and the
   difference between the two is the VST3 engine's own cost per block. */
#include "bench.h"

bool bench_vst3_case(zv_case &c)
{
#if defined(ZV_BENCH_VST3_ENGINE) && defined(ZV_BENCH_VST3_AGAIN)
    c = zv_case();
    c.zvdir = ZV_BENCH_VST3_ENGINE;
    c.start_words = {ZV_BENCH_VST3_AGAIN};
    c.setup = {{"setn", "Gain", "1"}};
    return true;
#else
    (void)c;
    return false;
#endif
}
