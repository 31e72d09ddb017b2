/* One LV2 plug-in instance: lilv finds and loads it, this file gives it the features a
   fixed 64-frame host has (URID map, options, bounded and fixed block length), a buffer
   per port, MIDI notes in its event input, and runs it. */
#include "lv2plugin.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include "lv2instance.h"

LV2_URID lv2_urid_map(LV2_URID_Map_Handle h, const char *uri)
{
    urid_table &t = *static_cast<urid_table *>(h);
    auto it = t.ids.find(uri);
    if (it != t.ids.end())
        return it->second;
    t.uris.push_back(uri);
    return t.ids[uri] = (LV2_URID)t.uris.size();
}

const char *lv2_urid_unmap(LV2_URID_Unmap_Handle h, LV2_URID id)
{
    urid_table &t = *static_cast<urid_table *>(h);
    return id >= 1 && id <= t.uris.size() ? t.uris[id - 1].c_str() : nullptr;
}

namespace {

constexpr int kBlock = kLv2Block;
constexpr size_t kSequenceBytes = kLv2SequenceBytes;

/* Features whose data is nothing: promises this host keeps. */
const char *const promises[] = {LV2_BUF_SIZE__boundedBlockLength, LV2_BUF_SIZE__fixedBlockLength,
                                LV2_BUF_SIZE__powerOf2BlockLength};

/* Required "features" that describe the plug-in and ask nothing of a host: lv2:isLive says
   it has a real-time dependency (fomp's reverbs list it). Accepted and not passed, as jalv
   does; refusing them would refuse plug-ins that run as well as any other. */
const char *const hints[] = {LV2_CORE__isLive};

} // namespace

/* The host's features; their addresses go to the plug-in, so p must not move afterwards. */
static void make_features(lv2_plugin &p, double rate)
{
    p.rate = (float)rate;
    LV2_URID int_type = lv2_urid_map(&p.urids, LV2_ATOM__Int);
    LV2_URID float_type = lv2_urid_map(&p.urids, LV2_ATOM__Float);
    auto opt = [&](const char *key, LV2_URID type, const void *value) {
        p.options.push_back(
            {LV2_OPTIONS_INSTANCE, 0, lv2_urid_map(&p.urids, key), sizeof(int32_t), type, value});
    };
    opt(LV2_BUF_SIZE__minBlockLength, int_type, &p.block);
    opt(LV2_BUF_SIZE__maxBlockLength, int_type, &p.block);
    opt(LV2_BUF_SIZE__nominalBlockLength, int_type, &p.block);
    opt(LV2_BUF_SIZE__sequenceSize, int_type, &p.sequence_bytes);
    opt(LV2_PARAMETERS__sampleRate, float_type, &p.rate);
    p.options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}); /* the list's end */

    p.feature_store = {{LV2_URID__map, &p.map},
                       {LV2_URID__unmap, &p.unmap},
                       {LV2_OPTIONS__options, p.options.data()}};
    for (const char *uri : promises)
        p.feature_store.push_back({uri, nullptr});
    for (const LV2_Feature &f : p.feature_store)
        p.features.push_back(&f);
    p.features.push_back(nullptr);
    p.atom_sequence = lv2_urid_map(&p.urids, LV2_ATOM__Sequence);
    p.atom_chunk = lv2_urid_map(&p.urids, LV2_ATOM__Chunk);
    p.atom_float = float_type;
    p.atom_int = int_type;
    p.atom_double = lv2_urid_map(&p.urids, LV2_ATOM__Double);
    p.midi_event = lv2_urid_map(&p.urids, LV2_MIDI__MidiEvent);
}

/* The first required feature this host lacks, or empty. */
static std::string missing_feature(const lv2_plugin &p)
{
    std::string missing;
    LilvNodes *req = lilv_plugin_get_required_features(p.plugin);
    LILV_FOREACH(nodes, i, req)
    {
        const char *uri = lilv_node_as_uri(lilv_nodes_get(req, i));
        bool have = false;
        for (const LV2_Feature &f : p.feature_store)
            have = have || strcmp(f.URI, uri) == 0;
        for (const char *hint : hints)
            have = have || strcmp(hint, uri) == 0;
        if (!have && missing.empty())
            missing = uri;
    }
    lilv_nodes_free(req);
    return missing;
}

/* What a control port shows as a parameter: its unit's symbol, its labelled values and its
   steps (1 for a toggle, one less than its labels for an enumeration, its range for an
   integer; 0: continuous). */
static void describe_control(lv2_plugin &p, const LilvPort *lp, lv2_port &port,
                             const LilvNode *toggled, const LilvNode *integer,
                             const LilvNode *enumeration)
{
    LilvNode *unit_key = lilv_new_uri(p.world, LV2_UNITS__unit);
    LilvNode *symbol_key = lilv_new_uri(p.world, LV2_UNITS__symbol);
    LilvNodes *units = lilv_port_get_value(p.plugin, lp, unit_key);
    if (units && lilv_nodes_size(units) > 0) {
        LilvNode *sym =
            lilv_world_get(p.world, lilv_nodes_get_first(units), symbol_key, nullptr);
        if (sym)
            port.units = lilv_node_as_string(sym);
        lilv_node_free(sym);
    }
    lilv_nodes_free(units);
    lilv_node_free(unit_key);
    lilv_node_free(symbol_key);

    LilvScalePoints *points = lilv_port_get_scale_points(p.plugin, lp);
    LILV_FOREACH(scale_points, i, points)
    {
        const LilvScalePoint *sp = lilv_scale_points_get(points, i);
        port.points.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(sp)),
                                 lilv_node_as_string(lilv_scale_point_get_label(sp)));
    }
    lilv_scale_points_free(points);
    std::sort(port.points.begin(), port.points.end());

    port.toggled = lilv_port_has_property(p.plugin, lp, toggled);
    if (port.toggled)
        port.steps = 1;
    else if (lilv_port_has_property(p.plugin, lp, enumeration) && port.points.size() > 1)
        port.steps = (int32_t)port.points.size() - 1;
    else if (lilv_port_has_property(p.plugin, lp, integer) && port.max > port.min)
        port.steps = (int32_t)lrintf(port.max - port.min);
}

/* Sorts every port and gives it its buffer and its first value; false with err set on
   a port this host cannot connect. */
static bool make_ports(lv2_plugin &p, std::string &err)
{
    LilvWorld *w = p.world;
    LilvNode *audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode *control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode *cv = lilv_new_uri(w, LV2_CORE__CVPort);
    LilvNode *atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
    LilvNode *input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode *optional = lilv_new_uri(w, LV2_CORE__connectionOptional);
    LilvNode *sample_rate = lilv_new_uri(w, LV2_CORE__sampleRate);
    LilvNode *toggled = lilv_new_uri(w, LV2_CORE__toggled);
    LilvNode *integer = lilv_new_uri(w, LV2_CORE__integer);
    LilvNode *enumeration = lilv_new_uri(w, LV2_CORE__enumeration);
    LilvNode *midi = lilv_new_uri(w, LV2_MIDI__MidiEvent);
    LilvNode *enabled = lilv_new_uri(w, LV2_CORE__enabled);

    const uint32_t n = lilv_plugin_get_num_ports(p.plugin);
    p.ports.resize(n);
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; i++) {
        const LilvPort *lp = lilv_plugin_get_port_by_index(p.plugin, i);
        lv2_port &port = p.ports[i];
        port.index = i;
        port.symbol = lilv_node_as_string(lilv_port_get_symbol(p.plugin, lp));
        LilvNode *name = lilv_port_get_name(p.plugin, lp);
        port.name = name ? lilv_node_as_string(name) : port.symbol;
        lilv_node_free(name);
        port.input = lilv_port_is_a(p.plugin, lp, input);
        if (lilv_port_is_a(p.plugin, lp, audio)) {
            port.kind = lv2_kind::audio;
        } else if (lilv_port_is_a(p.plugin, lp, control)) {
            port.kind = lv2_kind::control;
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(p.plugin, lp, &def, &min, &max);
            /* lv2:sampleRate gives the bounds as fractions of the rate; the default is
               in the port's own unit already (a filter's 440 Hz), as lv2apply and jalv
               read it. Without a default the port starts at its lower bound. */
            const float scale =
                lilv_port_has_property(p.plugin, lp, sample_rate) ? p.rate : 1.0f;
            port.min = min ? lilv_node_as_float(min) * scale : 0.0f;
            port.max = max ? lilv_node_as_float(max) * scale : std::max(port.min, 1.0f);
            if (def)
                port.value = lilv_node_as_float(def);
            else if (min)
                port.value = port.min;
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            describe_control(p, lp, port, toggled, integer, enumeration);

        } else if (lilv_port_is_a(p.plugin, lp, atom)) {
            port.kind = lv2_kind::atom;
            port.midi = port.input && lilv_port_supports_event(p.plugin, lp, midi);
            if (port.midi && p.midi_port < 0)
                p.midi_port = (int)i;
        } else if (lilv_port_is_a(p.plugin, lp, cv)) {
            port.kind = lv2_kind::cv;
        } else if (!lilv_port_has_property(p.plugin, lp, optional)) {
            err = "port " + port.symbol + " is of a kind this host does not connect";
            ok = false;
        }
    }
    const LilvPort *on = lilv_plugin_get_port_by_designation(p.plugin, input, enabled);
    if (ok && on && p.ports[lilv_port_get_index(p.plugin, on)].kind == lv2_kind::control)
        p.enabled_port = (int)lilv_port_get_index(p.plugin, on);
    for (LilvNode *node : {audio, control, cv, atom, input, optional, sample_rate, toggled,
                           integer, enumeration, midi, enabled})
        lilv_node_free(node);
    if (p.latency_port < 0 && lilv_plugin_has_latency(p.plugin))
        p.latency_port = (int)lilv_plugin_get_latency_port_index(p.plugin);
    return ok;
}

/* Every port's buffer to the instance; unconnectable optional ports get null. */
static void connect_ports(lv2_plugin &p)
{
    for (lv2_port &port : p.ports) {
        void *where = nullptr;
        switch (port.kind) {
        case lv2_kind::audio:
        case lv2_kind::cv:
            port.samples.assign(kBlock, 0.0f);
            where = port.samples.data();
            break;
        case lv2_kind::control:
            where = &port.value;
            break;
        case lv2_kind::atom:
            port.events.assign(kSequenceBytes / sizeof(uint64_t), 0);
            where = port.events.data();
            break;
        case lv2_kind::none:
            break;
        }
        lilv_instance_connect_port(p.instance, port.index, where);
    }
}

lv2_plugin *lv2_plugin_new(const std::string &uri, double rate, std::string &err)
{
    std::unique_ptr<lv2_plugin> p(new lv2_plugin);
    p->world = lilv_world_new();
    if (!p->world) {
        err = "can't create the LV2 world";
        return nullptr;
    }
    lilv_world_load_all(p->world);
    LilvNode *id = lilv_new_uri(p->world, uri.c_str());
    p->plugin = id ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(p->world), id) : nullptr;
    lilv_node_free(id);
    make_features(*p, rate);
    std::string missing;
    if (!p->plugin)
        err = "no LV2 plug-in " + uri + " installed (LV2_PATH or the standard places)";
    else if (!(missing = missing_feature(*p)).empty())
        err = uri + " needs the feature " + missing + ", which this host does not give";
    else if (make_ports(*p, err) &&
             !(p->instance = lilv_plugin_instantiate(p->plugin, rate, p->features.data())))
        err = "can't instantiate " + uri;
    if (!p->instance) {
        lv2_plugin_free(p.release());
        return nullptr;
    }
    connect_ports(*p);
    lilv_instance_activate(p->instance);
    p->active = true;
    return p.release();
}

void lv2_plugin_free(lv2_plugin *p)
{
    if (!p)
        return;
    if (p->active && p->instance) /* active only with an instance; said for the analyzer */
        lilv_instance_deactivate(p->instance);
    if (p->instance)
        lilv_instance_free(p->instance);
    lv2_plugin_forget_presets(p);
    if (p->world)
        lilv_world_free(p->world);
    delete p;
}

std::vector<lv2_port> &lv2_plugin_ports(lv2_plugin *p)
{
    return p->ports;
}

lv2_port *lv2_plugin_control(lv2_plugin *p, const std::string &symbol)
{
    for (lv2_port &port : p->ports)
        if (port.kind == lv2_kind::control && port.symbol == symbol)
            return &port;
    return nullptr;
}

std::string lv2_plugin_name(const lv2_plugin *p)
{
    LilvNode *n = lilv_plugin_get_name(p->plugin);
    std::string name = n ? lilv_node_as_string(n) : lilv_node_as_uri(lilv_plugin_get_uri(p->plugin));
    lilv_node_free(n);
    return name;
}

std::string lv2_plugin_author(const lv2_plugin *p)
{
    LilvNode *n = lilv_plugin_get_author_name(p->plugin);
    std::string author = n ? lilv_node_as_string(n) : "";
    lilv_node_free(n);
    return author;
}

std::string lv2_plugin_version(const lv2_plugin *p)
{
    int v[2] = {0, 0};
    const char *keys[2] = {LV2_CORE__minorVersion, LV2_CORE__microVersion};
    for (int k = 0; k < 2; k++) {
        LilvNode *key = lilv_new_uri(p->world, keys[k]);
        LilvNodes *values = lilv_plugin_get_value(p->plugin, key);
        if (values && lilv_nodes_size(values) > 0 && lilv_node_is_int(lilv_nodes_get_first(values)))
            v[k] = lilv_node_as_int(lilv_nodes_get_first(values));
        lilv_nodes_free(values);
        lilv_node_free(key);
    }
    return std::to_string(v[0]) + "." + std::to_string(v[1]);
}

lv2_port *lv2_plugin_latency_port(lv2_plugin *p)
{
    return p->latency_port >= 0 ? &p->ports[(size_t)p->latency_port] : nullptr;
}

lv2_port *lv2_plugin_enabled_port(lv2_plugin *p)
{
    return p->enabled_port >= 0 ? &p->ports[(size_t)p->enabled_port] : nullptr;
}

bool lv2_plugin_takes_notes(const lv2_plugin *p)
{
    return p->midi_port >= 0;
}

void lv2_plugin_note(lv2_plugin *p, int pitch, int velocity, int channel)
{
    const uint8_t status = (uint8_t)((velocity > 0 ? LV2_MIDI_MSG_NOTE_ON : LV2_MIDI_MSG_NOTE_OFF) |
                                     (channel & 0x0f));
    p->notes.push_back({status, (uint8_t)(pitch & 0x7f), (uint8_t)(velocity & 0x7f)});
}

/* The queued notes into the event input's sequence at frame 0, as many as its room takes. */
static void put_notes(lv2_plugin &p, LV2_Atom_Sequence *seq)
{
    struct midi_event {
        LV2_Atom_Event event;
        uint8_t bytes[3];
    };
    while (!p.notes.empty()) {
        const uint32_t at = lv2_atom_pad_size(seq->atom.size);
        const uint32_t need = (uint32_t)sizeof(LV2_Atom_Event) + 3;
        if (sizeof(LV2_Atom) + at + need > kSequenceBytes)
            break; /* full: the rest waits for the next block */
        auto *e = reinterpret_cast<midi_event *>(reinterpret_cast<uint8_t *>(&seq->body) + at);
        e->event.time.frames = 0;
        e->event.body.size = 3;
        e->event.body.type = p.midi_event;
        memcpy(e->bytes, p.notes.front().data(), 3);
        seq->atom.size = at + need;
        p.notes.pop_front();
    }
}

void lv2_plugin_run(lv2_plugin *p)
{
    /* an input sequence holds the notes or no events; an output one offers its whole room
       as a chunk */
    for (lv2_port &port : p->ports) {
        if (port.kind != lv2_kind::atom)
            continue;
        auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(port.events.data());
        if (port.input) {
            seq->atom.type = p->atom_sequence;
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
            if ((int)port.index == p->midi_port)
                put_notes(*p, seq);
        } else {
            seq->atom.type = p->atom_chunk;
            seq->atom.size = (uint32_t)(kSequenceBytes - sizeof(LV2_Atom));
        }
    }
    lilv_instance_run(p->instance, kBlock);
}
