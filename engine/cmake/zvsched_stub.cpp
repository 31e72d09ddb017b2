/* The scheduler library file that zvengine_add_engine puts beside an engine: the zv~ object
   checks that it is there before it starts the engine; the engine is a program of its own
   and never loads it. Its one entry, for a loader that does, says so. */
#include <stdio.h>

#if defined(_WIN32)
#define ZVSCHED_STUB_EXPORT __declspec(dllexport)
#else
#define ZVSCHED_STUB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ZVSCHED_STUB_EXPORT int zvsched_main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    fputs("zvsched: this engine's program runs on its own; this library holds no engine\n", stderr);
    return 1;
}
