/* The object's frame codec (frames.cpp): the input frame it writes and the output
   frame it reads, in the object's encoding, with the wire's composers and readers. */
#ifndef ZV_FRAMES_H
#define ZV_FRAMES_H

#include <stdint.h>
#include <stdio.h>

#include "zv_tilde.h"

/* Where the next received sample of an output frame goes. */
typedef struct frame_pos {
    int32_t channel;
    int32_t position;
} frame_pos;

/* Writes one input frame of in_vecs, n valid samples a channel and the rest zeros, to fd
   (buffered, not flushed). [audio thread, critical section held] */
void zv_tilde_write_frame(zv_tilde *x, FILE *fd, int32_t n);
/* Reads one output frame up to its closing semicolon into out_vecs, at says how far it
   got; 1 when the frame ended, 0 when the stream failed first.
   [audio thread, critical section held] */
int zv_tilde_read_frame(zv_tilde *x, FILE *fd, frame_pos *at);

#endif
