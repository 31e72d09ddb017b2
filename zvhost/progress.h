/* The progress bar of long audio runs, on standard error when it is a terminal. */
#ifndef ZVHOST_PROGRESS_H
#define ZVHOST_PROGRESS_H

#include <stdint.h>

/* Waits until the current audio run of `blocks` host blocks has finished. A long run
   (over 20000 blocks, or over 2 s of paced audio) gets a bar on a terminal, updated a
   few times a second and erased at the end. [main thread] */
void progress_join(int64_t blocks, long vector, double sr, bool realtime);

#endif
