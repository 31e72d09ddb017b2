/* A test plug-in with atom ports: a gain that needs urid:map and an event input and a
   notification output. It outputs silence when the host gets the atom buffers wrong (an
   input that is no empty event sequence, an output offering too little room), so that
   a host fault shows in its audio. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

enum { PORT_EVENTS, PORT_IN, PORT_OUT, PORT_GAIN, PORT_NOTIFY };

typedef struct {
    const LV2_Atom_Sequence *events;
    const float *in;
    float *out;
    const float *gain;
    LV2_Atom_Sequence *notify;
    LV2_URID sequence, chunk;
} atomgain;

static LV2_Handle instantiate(const LV2_Descriptor *d, double rate, const char *path,
                              const LV2_Feature *const *features)
{
    (void)d, (void)rate, (void)path;
    const LV2_URID_Map *map = NULL;
    for (int i = 0; features && features[i]; i++)
        if (!strcmp(features[i]->URI, LV2_URID__map))
            map = (const LV2_URID_Map *)features[i]->data;
    if (!map)
        return NULL; /* a required feature missing */
    atomgain *g = (atomgain *)calloc(1, sizeof *g);
    if (g) {
        g->sequence = map->map(map->handle, LV2_ATOM__Sequence);
        g->chunk = map->map(map->handle, LV2_ATOM__Chunk);
    }
    return g;
}

static void connect_port(LV2_Handle h, uint32_t port, void *data)
{
    atomgain *g = (atomgain *)h;
    switch (port) {
    case PORT_EVENTS:
        g->events = (const LV2_Atom_Sequence *)data;
        break;
    case PORT_IN:
        g->in = (const float *)data;
        break;
    case PORT_OUT:
        g->out = (float *)data;
        break;
    case PORT_GAIN:
        g->gain = (const float *)data;
        break;
    case PORT_NOTIFY:
        g->notify = (LV2_Atom_Sequence *)data;
        break;
    }
}

static void run(LV2_Handle h, uint32_t n)
{
    atomgain *g = (atomgain *)h;
    int ok = g->events && g->events->atom.type == g->sequence &&
             g->events->atom.size == sizeof(LV2_Atom_Sequence_Body) && g->notify &&
             g->notify->atom.type == g->chunk && g->notify->atom.size >= 4096;
    for (uint32_t i = 0; i < n; i++)
        g->out[i] = ok ? g->in[i] * *g->gain : 0.0f;
    if (g->notify && ok) { /* an empty sequence back */
        g->notify->atom.type = g->sequence;
        g->notify->atom.size = sizeof(LV2_Atom_Sequence_Body);
        g->notify->body.unit = 0;
        g->notify->body.pad = 0;
    }
}

static void cleanup(LV2_Handle h)
{
    free(h);
}

static const LV2_Descriptor descriptor = {
    "urn:zv:test:atomgain", instantiate, connect_port, NULL, run, NULL, cleanup, NULL};

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}
