/* The --in and --out audio files through libsndfile: the input streams on across runs
   (channel i feeds signal inlet i), the output collects every block of every run. */
#ifdef _WIN32
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1 /* sf_wchar_open, for UTF-8 paths */
#include <windows.h>
#endif
#include "audiofile.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#include "output.h"
#include "utf8.h"

// Moves audio between libsndfile's interleaved frames and the host's blocks of one array per
// channel, through buffers that the two open calls size from a.vector and the channel count.
// audiofile_init has to come first: it sets that vector and the null handles that the hooks and
// audiofile_close test. In a run audiofile_fill spreads one block over the inlets and
// audiofile_take gathers one from the outlets. Neither hook seeks, so each block goes on where the
// last one stopped.
std::string audiofile_strerror(SNDFILE *f)
{
    std::string why = sf_strerror(f);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' '))
        why.pop_back();
    return why;
}

void audiofile_init(audiofile &a, long vector)
{
    a.vector = vector;
    a.in = nullptr;
    a.in_channels = 0;
    a.in_ended = false;
    a.out = nullptr;
    a.out_channels = 0;
    a.out_created = false;
    a.out_failures = 0;
}

/* sf_open of a UTF-8 path. */
static SNDFILE *open_utf8(const char *path, int mode, SF_INFO *info)
{
#ifdef _WIN32
    std::wstring wide = utf8_to_wide(path);
    // An empty conversion falls through to sf_open with the path as it was given.
    if (!wide.empty())
        return sf_wchar_open(wide.c_str(), mode, info);
#endif
    return sf_open(path, mode, info);
}

int audiofile_open_in(audiofile &a, const char *path, double sr, std::string &err)
{
    SF_INFO info;
    // libsndfile wants the format field zero before it opens a file for reading.
    memset(&info, 0, sizeof info);
    SNDFILE *f = open_utf8(path, SFM_READ, &info);
    if (!f) {
        err = std::string("cannot read ") + path + ": " + audiofile_strerror(nullptr);
        return 0;
    }
    if (info.samplerate != lround(sr))
        output_error(0, "note: %s is at %d Hz; its samples play as they are at %g Hz", path,
                     info.samplerate, sr);
    a.in = f;
    a.in_channels = info.channels;
    a.in_ended = false;
    // Frames times channels: a vector of 64 and a stereo file make 128 doubles.
    a.in_buf.assign((size_t)a.vector * (size_t)info.channels, 0.0);
    return 1;
}

int audiofile_open_out(audiofile &a, const char *path, int channels, double sr, std::string &err)
{
    SF_INFO info;
    memset(&info, 0, sizeof info);
    // A rate under 1 could round to 0, so 0.4 becomes 1 Hz; other rates go to the nearest whole
    // number.
    info.samplerate = sr < 1 ? 1 : (int)lround(sr);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = open_utf8(path, SFM_WRITE, &info);
    if (!f) {
        err = std::string("cannot write ") + path + ": " + audiofile_strerror(nullptr);
        return 0;
    }
    // Has to come before the first write, because the header is laid out then.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE); /* plain data, nothing else */
    a.out = f;
    a.out_channels = channels;
    a.out_created = true;
    a.out_failures = 0;
    a.out_buf.assign((size_t)a.vector * (size_t)channels, 0.0);
    return 1;
}

void audiofile_close(audiofile &a)
{
    if (a.in)
        sf_close(a.in);
    if (a.out)
        sf_close(a.out);
    // Null handles make a second close do nothing; out_created and out_failures keep their values
    // for a later report.
    a.in = nullptr;
    a.out = nullptr;
}

void audiofile_fill(void *ctx, t_object *, int64_t, double **ins, long nins, double **, long,
                    long frames)
{
    audiofile &a = *static_cast<audiofile *>(ctx);
    assert(frames <= a.vector && "blocks are at most the vector the buffers were sized for");
    sf_count_t got = 0;
    if (a.in && !a.in_ended) {
        got = sf_readf_double(a.in, a.in_buf.data(), frames);
        if (got < frames)
            a.in_ended = true; /* the end of the file, or a read error: silence from here */
    }
    // With 40 frames left of a 64-frame block, got is 40: each fed inlet takes 40 samples and has
    // its last 24 cleared. Without an input file got stays 0 and whole inlets are cleared.
    for (long c = 0; c < nins; c++) {
        double *v = ins[c];
        sf_count_t n = c < a.in_channels ? got : 0; /* inlets beyond the file get silence */
        // Frame 3 of channel 1 in a stereo file is at 3 * 2 + 1 = 7.
        for (sf_count_t i = 0; i < n; i++)
            v[i] = a.in_buf[(size_t)(i * a.in_channels + c)];
        memset(v + n, 0, sizeof(double) * (size_t)(frames - n));
    }
}

void audiofile_take(void *ctx, t_object *, int64_t, double **, long, double **outs, long nouts,
                    long frames)
{
    audiofile &a = *static_cast<audiofile *>(ctx);
    assert(frames <= a.vector && "blocks are at most the vector the buffers were sized for");
    if (!a.out)
        return;
    int w = a.out_channels;
    // Goes by the file's width, not the object's: outlets past w are left out, so the frame layout
    // stays the same for every block.
    for (int c = 0; c < w; c++) {
        const double *v = c < nouts ? outs[c] : nullptr; /* missing outlets write silence */
        for (long i = 0; i < frames; i++)
            a.out_buf[(size_t)(i * w + c)] = v ? v[i] : 0.0;
    }
    // The count returned is in frames, not samples; a short write is only counted and the run goes
    // on.
    if (sf_writef_double(a.out, a.out_buf.data(), frames) != frames)
        a.out_failures++;
}
