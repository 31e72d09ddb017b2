/* The --in and --out audio files: read and written with libsndfile, block by block, from
   the audio run's fill_inputs and take_outputs hooks. */
#ifndef ZVHOST_AUDIOFILE_H
#define ZVHOST_AUDIOFILE_H

#include <sndfile.h>

#include <atomic>
#include <string>
#include <vector>

#include "hostrt.h"

/* Both files of one zvhost run. The buffers are sized when a file opens, so that the
   hooks never allocate. */
struct audiofile {
    long vector; /* sample frames per host block */
    SNDFILE *in; /* null: the inlets get silence */
    int in_channels;
    bool in_ended;                  /* every later block is silence */
    std::vector<double> in_buf;     /* one block, interleaved, in_channels wide */
    SNDFILE *out;                   /* null: nothing is written */
    int out_channels;               /* fixed when the file opens */
    bool out_created;               /* the output file was made (it stays made after close) */
    std::vector<double> out_buf;    /* one block, interleaved, out_channels wide */
    std::atomic<long> out_failures; /* blocks the library did not write whole */
};

/* The library's text for the last error of f (or of the last open, f null), without the
   line end that Windows system messages carry. [main thread] */
std::string audiofile_strerror(SNDFILE *f);

/* Both files closed, for blocks of vector sample frames. [main thread] */
void audiofile_init(audiofile &a, long vector);
/* Opens the input file; 1, or 0 with err set. A rate other than sr gets a note on
   stderr and the samples play as they are. [main thread] */
int audiofile_open_in(audiofile &a, const char *path, double sr, std::string &err);
/* Creates the output file: 32-bit float WAV, channels wide, at sr. 1, or 0 with err.
   [main thread] */
int audiofile_open_out(audiofile &a, const char *path, int channels, double sr, std::string &err);
/* Counterpart of both opens: closes what is open. [main thread, no run busy] */
void audiofile_close(audiofile &a);

/* hostrt_io_fn hooks with an audiofile as ctx. [audio thread] */
void audiofile_fill(void *ctx, t_object *x, int64_t block, double **ins, long nins, double **outs,
                    long nouts, long frames);
void audiofile_take(void *ctx, t_object *x, int64_t block, double **ins, long nins, double **outs,
                    long nouts, long frames);

#endif
