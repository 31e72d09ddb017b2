/* Writes the demo's input: a short stereo chord (A major, with a slow fade in and
   out) as 32-bit float WAV at 48 kHz. Usage: make_chord OUT.wav */
#include <math.h>
#include <stdio.h>

#include <vector>

#include <sndfile.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_chord OUT.wav\n");
        return 2;
    }
    const int rate = 48000, frames = rate * 3 / 2; /* 1.5 seconds */
    const double freqs[] = {220.0, 277.18, 329.63, 440.0};
    std::vector<float> samples((size_t)frames * 2);
    for (int i = 0; i < frames; i++) {
        double t = (double)i / rate;
        double envelope = sin(M_PI * i / frames); /* fades in and out */
        double left = 0, right = 0;
        for (int f = 0; f < 4; f++) {
            double s = sin(2 * M_PI * freqs[f] * t);
            left += s * (f % 2 ? 0.15 : 0.25);
            right += s * (f % 2 ? 0.25 : 0.15);
        }
        samples[(size_t)i * 2] = (float)(left * envelope);
        samples[(size_t)i * 2 + 1] = (float)(right * envelope);
    }
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        fprintf(stderr, "make_chord: %s: %s\n", argv[1], sf_strerror(NULL));
        return 1;
    }
    sf_writef_float(f, samples.data(), frames);
    sf_close(f);
    return 0;
}
