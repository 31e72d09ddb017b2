/* The process layer's own addition on Windows, where the C runtime supplies the
   pipe, descriptor, spawn and wait calls themselves. */
#include "zvproc.h"

/* An anonymous pipe's buffer is only a hint to the system there: report unknown. */
int zvproc_pipe_size(int fd)
{
    (void)fd;
    return -1;
}
