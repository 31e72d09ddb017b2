/* lv2run: the comparison's second host, for plug-ins lv2apply cannot check the engine on.
   It applies an LV2 plug-in to a sound file at a block length of the caller's choice
   (lv2apply runs one frame at a time, and a plug-in that works in sub-blocks or updates its
   coefficients once a run gives other samples at other lengths), with CV inputs silent
   (lv2apply refuses CV ports) and control inputs at lilv's defaults unless given, and it
   plays MIDI notes into a synth's event input (lv2apply takes none): -n FRAME PITCH VELOCITY
   CHANNEL is a note on (velocity 0: off) on MIDI channel 1 to 16 at that frame, in the order
   given. It gives a
   plug-in urid:map and nothing else. Written against lilv alone, apart from the engine's
   code, so that the two can disagree.

       lv2run [-b FRAMES] (-i IN | -f FRAMES -r RATE) -o OUT [-c SYMBOL VALUE]...
              [-n FRAME PITCH VELOCITY CHANNEL]... URI

   OUT is 32-bit float WAV at IN's rate (or RATE), one channel per audio output; IN has one
   channel per audio input; without IN (a plug-in without audio inputs) the run is FRAMES
   long. Exit 0, or 1 with one line on standard error. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

enum { MAX_BLOCK = 8192, MAX_CONTROLS = 64, MAX_NOTES = 256, MAX_URIS = 256 };
enum { SEQUENCE_BYTES = 8192 }; /* room on an atom port */

enum kind { K_AUDIO_IN, K_AUDIO_OUT, K_CONTROL, K_CV, K_ATOM_IN, K_ATOM_OUT, K_NONE };

struct port {
    enum kind kind;
    float value;    /* control ports */
    float *samples; /* audio and CV ports: one block */
    uint64_t *seq;  /* atom ports: an 8-byte aligned sequence */
};

struct note {
    long frame;
    uint8_t midi[3];
};

/* urid:map as a list: the id is the place in it, counted from 1. */
struct uris {
    char *uri[MAX_URIS];
    uint32_t n;
};

struct run {
    LilvWorld *world;
    const LilvPlugin *plugin;
    LilvInstance *instance;
    uint32_t nports, nin, nout;
    struct port *ports;
    float *frames; /* one block of interleaved file frames, max(nin, nout) wide */
    SNDFILE *in, *out;
    long length; /* frames to run without an input file */
    const struct note *notes;
    int nnotes;
    struct uris uris;
    LV2_URID_Map map;
};

static LV2_URID map_uri(LV2_URID_Map_Handle h, const char *uri)
{
    struct uris *u = (struct uris *)h;
    for (uint32_t i = 0; i < u->n; i++)
        if (!strcmp(u->uri[i], uri))
            return i + 1;
    if (u->n == MAX_URIS || !(u->uri[u->n] = strdup(uri)))
        return 0; /* the plug-in's "no id" */
    return ++u->n;
}

static int fail(const char *what, const char *detail)
{
    fprintf(stderr, "lv2run: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

/* Sorts the ports, gives each a buffer of block frames and a control its default; 0 with a
   line on standard error on a port this runner cannot connect. */
static int make_ports(struct run *r, int block)
{
    LilvNode *audio = lilv_new_uri(r->world, LV2_CORE__AudioPort);
    LilvNode *control = lilv_new_uri(r->world, LV2_CORE__ControlPort);
    LilvNode *cv = lilv_new_uri(r->world, LV2_CORE__CVPort);
    LilvNode *input = lilv_new_uri(r->world, LV2_CORE__InputPort);
    LilvNode *optional = lilv_new_uri(r->world, LV2_CORE__connectionOptional);
    LilvNode *atom = lilv_new_uri(r->world, LV2_ATOM__AtomPort);
    float *defaults = calloc(r->nports ? r->nports : 1, sizeof(float)); /* a block even for none */
    int ok = defaults != NULL;
    if (ok)
        lilv_plugin_get_port_ranges_float(r->plugin, NULL, NULL, defaults);
    for (uint32_t i = 0; i < r->nports && ok; i++) {
        const LilvPort *lp = lilv_plugin_get_port_by_index(r->plugin, i);
        struct port *p = &r->ports[i];
        int in = lilv_port_is_a(r->plugin, lp, input);
        p->kind = K_NONE;
        if (lilv_port_is_a(r->plugin, lp, audio)) {
            p->kind = in ? K_AUDIO_IN : K_AUDIO_OUT;
            r->nin += in;
            r->nout += !in;
        } else if (lilv_port_is_a(r->plugin, lp, control)) {
            p->kind = K_CONTROL;
            p->value = isnan(defaults[i]) ? 0.0f : defaults[i];
        } else if (lilv_port_is_a(r->plugin, lp, cv)) {
            p->kind = K_CV;
        } else if (lilv_port_is_a(r->plugin, lp, atom)) {
            p->kind = in ? K_ATOM_IN : K_ATOM_OUT;
            ok = (p->seq = calloc(SEQUENCE_BYTES / sizeof(uint64_t), sizeof(uint64_t))) != NULL;
        } else if (!lilv_port_has_property(r->plugin, lp, optional)) {
            fail("a port of a kind this runner does not connect",
                 lilv_node_as_string(lilv_port_get_symbol(r->plugin, lp)));
            ok = 0;
        }
        if (ok && (p->kind == K_AUDIO_IN || p->kind == K_AUDIO_OUT || p->kind == K_CV))
            ok = (p->samples = calloc((size_t)block, sizeof(float))) != NULL;
    }
    free(defaults);
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(cv);
    lilv_node_free(input);
    lilv_node_free(optional);
    lilv_node_free(atom);
    return ok;
}

/* SYMBOL VALUE for a control input; 0 when there is none of that name. */
static int set_control(struct run *r, const char *symbol, const char *value)
{
    LilvNode *sym = lilv_new_string(r->world, symbol);
    const LilvPort *lp = lilv_plugin_get_port_by_symbol(r->plugin, sym);
    lilv_node_free(sym);
    if (!lp || r->ports[lilv_port_get_index(r->plugin, lp)].kind != K_CONTROL)
        return 0;
    r->ports[lilv_port_get_index(r->plugin, lp)].value = strtof(value, NULL);
    return 1;
}

/* The atom ports before a run from frame `at` on, n frames: every input gets the notes of
   those frames (the same on each, in the order given), every output offers its room. */
static void put_events(struct run *r, long at, sf_count_t n)
{
    const LV2_URID sequence = map_uri(&r->uris, LV2_ATOM__Sequence);
    const LV2_URID chunk = map_uri(&r->uris, LV2_ATOM__Chunk);
    const LV2_URID midi = map_uri(&r->uris, LV2_MIDI__MidiEvent);
    for (uint32_t i = 0; i < r->nports; i++) {
        LV2_Atom_Sequence *seq = (LV2_Atom_Sequence *)r->ports[i].seq;
        if (r->ports[i].kind == K_ATOM_OUT) {
            seq->atom.type = chunk;
            seq->atom.size = SEQUENCE_BYTES - sizeof(LV2_Atom);
        }
        if (r->ports[i].kind != K_ATOM_IN)
            continue;
        seq->atom.type = sequence;
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = seq->body.pad = 0;
        for (int k = 0; k < r->nnotes; k++) {
            const struct note *nt = &r->notes[k];
            uint32_t used = (seq->atom.size + 7u) & ~7u; /* events start 8-byte aligned */
            if (nt->frame < at || nt->frame >= at + n ||
                sizeof(LV2_Atom) + used + sizeof(LV2_Atom_Event) + 3 > SEQUENCE_BYTES)
                continue;
            LV2_Atom_Event *e = (LV2_Atom_Event *)((uint8_t *)&seq->body + used);
            e->time.frames = nt->frame - at;
            e->body.size = 3;
            e->body.type = midi;
            memcpy(e + 1, nt->midi, 3);
            seq->atom.size = used + (uint32_t)sizeof(LV2_Atom_Event) + 3;
        }
    }
}

/* The next n frames of the input file, or of silence up to the length without one. */
static sf_count_t read_frames(struct run *r, int block, long done)
{
    if (r->in)
        return sf_readf_float(r->in, r->frames, block);
    long left = r->length - done;
    return left < block ? left : block;
}

/* The plug-in over the whole file, block frames a run (the last run takes what is left). */
static void process(struct run *r, int block)
{
    sf_count_t n;
    long done = 0;
    while ((n = read_frames(r, block, done)) > 0) {
        put_events(r, done, n);
        uint32_t c = 0;
        for (uint32_t i = 0; i < r->nports; i++)
            if (r->ports[i].kind == K_AUDIO_IN) {
                for (sf_count_t f = 0; f < n; f++)
                    r->ports[i].samples[f] = r->frames[f * r->nin + c];
                c++;
            }
        lilv_instance_run(r->instance, (uint32_t)n);
        c = 0;
        for (uint32_t i = 0; i < r->nports; i++)
            if (r->ports[i].kind == K_AUDIO_OUT) {
                for (sf_count_t f = 0; f < n; f++)
                    r->frames[f * r->nout + c] = r->ports[i].samples[f];
                c++;
            }
        sf_writef_float(r->out, r->frames, n);
        done += (long)n;
    }
}

/* Loads, checks and runs; every resource of r is released by the caller's run_free. */
static int run_all(struct run *r, int block, const char *in_path, int rate,
                   const char *out_path, const char *controls[][2], int ncontrols,
                   const char *uri)
{
    r->world = lilv_world_new();
    if (!r->world)
        return fail("can't create the LV2 world", NULL);
    lilv_world_load_all(r->world);
    LilvNode *id = lilv_new_uri(r->world, uri);
    r->plugin = id ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(r->world), id) : NULL;
    lilv_node_free(id);
    if (!r->plugin)
        return fail("no such plug-in", uri);

    /* urid:map alone is given; lv2:isLive is a hint that asks nothing of a host */
    LilvNodes *req = lilv_plugin_get_required_features(r->plugin);
    const char *missing = NULL;
    LILV_FOREACH(nodes, i, req)
    {
        const char *f = lilv_node_as_uri(lilv_nodes_get(req, i));
        if (strcmp(f, LV2_CORE__isLive) != 0 && strcmp(f, LV2_URID__map) != 0 && !missing)
            missing = f;
    }
    int status = missing ? fail("needs a feature this runner does not give", missing) : 0;
    lilv_nodes_free(req);
    if (status)
        return status;

    r->nports = lilv_plugin_get_num_ports(r->plugin);
    r->ports = calloc(r->nports ? r->nports : 1, sizeof(struct port));
    if (!r->ports || !make_ports(r, block))
        return r->ports ? 1 : fail("out of memory", NULL);
    for (int i = 0; i < ncontrols; i++)
        if (!set_control(r, controls[i][0], controls[i][1]))
            return fail("no control input", controls[i][0]);

    SF_INFO info = {0};
    if (!in_path)
        info.samplerate = rate;
    else if (!(r->in = sf_open(in_path, SFM_READ, &info)))
        return fail(sf_strerror(NULL), in_path);
    if (r->in ? (uint32_t)info.channels != r->nin : r->nin != 0)
        return fail("the input's channels are not the plug-in's audio inputs",
                    in_path ? in_path : "no input file");
    SF_INFO out_info = {0};
    out_info.samplerate = info.samplerate;
    out_info.channels = (int)(r->nout ? r->nout : 1);
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (!(r->out = sf_open(out_path, SFM_WRITE, &out_info)))
        return fail(sf_strerror(NULL), out_path);
    const uint32_t width = r->nin > r->nout ? r->nin : r->nout;
    if (!(r->frames = calloc((size_t)block * (width ? width : 1), sizeof(float))))
        return fail("out of memory", NULL);

    r->map.handle = &r->uris;
    r->map.map = map_uri;
    const LV2_Feature map_feature = {LV2_URID__map, &r->map};
    const LV2_Feature *features[] = {&map_feature, NULL};
    if (!(r->instance = lilv_plugin_instantiate(r->plugin, info.samplerate, features)))
        return fail("can't instantiate", uri);
    for (uint32_t i = 0; i < r->nports; i++) {
        struct port *p = &r->ports[i];
        void *where = p->kind == K_CONTROL ? (void *)&p->value
                      : p->seq             ? (void *)p->seq
                                           : (void *)p->samples;
        lilv_instance_connect_port(r->instance, i, where);
    }
    lilv_instance_activate(r->instance);
    process(r, block);
    lilv_instance_deactivate(r->instance);
    return 0;
}

/* Counterpart of run_all: whatever it got, in reverse. */
static void run_free(struct run *r)
{
    if (r->instance)
        lilv_instance_free(r->instance);
    if (r->out)
        sf_close(r->out);
    if (r->in)
        sf_close(r->in);
    free(r->frames);
    for (uint32_t i = 0; r->ports && i < r->nports; i++) {
        free(r->ports[i].samples);
        free(r->ports[i].seq);
    }
    free(r->ports);
    for (uint32_t i = 0; i < r->uris.n; i++)
        free(r->uris.uri[i]);
    if (r->world)
        lilv_world_free(r->world);
}

static int usage(void)
{
    fprintf(stderr, "usage: lv2run [-b FRAMES] (-i IN | -f FRAMES -r RATE) -o OUT "
                    "[-c SYMBOL VALUE]... [-n FRAME PITCH VELOCITY CHANNEL]... URI\n");
    return 1;
}

int main(int argc, char **argv)
{
    int block = 1, rate = 0;
    long length = -1;
    const char *in = NULL, *out = NULL, *uri = NULL;
    const char *controls[MAX_CONTROLS][2];
    int ncontrols = 0;
    static struct note notes[MAX_NOTES];
    int nnotes = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-b") && i + 1 < argc)
            block = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-i") && i + 1 < argc)
            in = argv[++i];
        else if (!strcmp(argv[i], "-o") && i + 1 < argc)
            out = argv[++i];
        else if (!strcmp(argv[i], "-f") && i + 1 < argc)
            length = atol(argv[++i]);
        else if (!strcmp(argv[i], "-r") && i + 1 < argc)
            rate = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-n") && i + 4 < argc && nnotes < MAX_NOTES) {
            struct note *nt = &notes[nnotes++];
            int pitch = atoi(argv[i + 2]), velocity = atoi(argv[i + 3]);
            int channel = atoi(argv[i + 4]) - 1;
            nt->frame = atol(argv[i + 1]);
            nt->midi[0] = (uint8_t)((velocity > 0 ? LV2_MIDI_MSG_NOTE_ON : LV2_MIDI_MSG_NOTE_OFF) |
                                    (channel & 0x0f));
            nt->midi[1] = (uint8_t)(pitch & 0x7f);
            nt->midi[2] = (uint8_t)(velocity & 0x7f);
            i += 4;
        }
        else if (!strcmp(argv[i], "-c") && i + 2 < argc && ncontrols < MAX_CONTROLS) {
            controls[ncontrols][0] = argv[++i];
            controls[ncontrols++][1] = argv[++i];
        } else if (argv[i][0] != '-' && !uri && i == argc - 1)
            uri = argv[i];
        else
            return usage();
    }
    if (!(in ? length < 0 && !rate : length >= 0 && rate > 0) || !out || !uri || block < 1 ||
        block > MAX_BLOCK)
        return usage();
    struct run r = {0};
    r.length = length;
    r.notes = notes;
    r.nnotes = nnotes;
    int status = run_all(&r, block, in, rate, out, controls, ncontrols, uri);
    run_free(&r);
    return status;
}
