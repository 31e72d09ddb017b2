/* The progress bar: polls the audio thread's block count from the main thread while a
   long run goes on; short runs and runs whose stderr is no terminal just join. */
#include "progress.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "hostrt.h"

constexpr int64_t PROGRESS_MIN_BLOCKS = 20000; /* runs beyond this count get a bar */
constexpr double PROGRESS_MIN_SECONDS = 2.0;   /* as do paced runs beyond this length */
constexpr int PROGRESS_PERIOD_MS = 250;        /* between updates */
constexpr int PROGRESS_WIDTH = 40;             /* characters of the bar itself */

static bool is_long(int64_t blocks, long vector, double sr, bool realtime)
{
    if (blocks > PROGRESS_MIN_BLOCKS)
        return true;
    return realtime && (double)blocks * (double)vector / sr > PROGRESS_MIN_SECONDS;
}

/* Draws the bar over the previous one; returns the characters written. */
static int draw(int64_t done, int64_t blocks)
{
    char bar[PROGRESS_WIDTH + 1];
    int filled = (int)((double)done / (double)blocks * PROGRESS_WIDTH);
    if (filled > PROGRESS_WIDTH)
        filled = PROGRESS_WIDTH;
    memset(bar, '#', (size_t)filled);
    memset(bar + filled, '.', (size_t)(PROGRESS_WIDTH - filled));
    bar[PROGRESS_WIDTH] = '\0';
    int n =
        fprintf(stderr, "\r[%s] %3d%% %lld/%lld blocks", bar,
                (int)((double)done * 100.0 / (double)blocks), (long long)done, (long long)blocks);
    fflush(stderr);
    return n < 0 ? 0 : n;
}

void progress_join(int64_t blocks, long vector, double sr, bool realtime)
{
    if (blocks <= 0 || !isatty(2) || !is_long(blocks, vector, sr, realtime)) {
        hostrt_audio_join();
        return;
    }
    int width = 0;
    while (hostrt_audio_running()) {
        width = draw(hostrt_audio_blocks_done(), blocks);
        std::this_thread::sleep_for(std::chrono::milliseconds(PROGRESS_PERIOD_MS));
    }
    hostrt_audio_join();
    fprintf(stderr, "\r%*s\r", width, ""); /* erase: later output starts on a clean line */
    fflush(stderr);
}
