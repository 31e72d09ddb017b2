/* One LV2 plug-in instance: lilv finds and loads it, this file gives it the features a
   fixed 64-frame host has (URID map, options, bounded and fixed block length), a buffer
   per port, and runs it. */
#include "lv2plugin.h"

#include <string.h>

#include <map>
#include <memory>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include "zvwire.h"

namespace {

constexpr int kBlock = ZVWIRE_BLOCK;    /* frames per run: the stream's block */
constexpr size_t kSequenceBytes = 8192; /* room for one block's events on an atom port */

/* URIs to numbers and back, for the plug-in's urid:map and urid:unmap. */
struct urid_table {
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris; /* uris[id - 1] */
};

LV2_URID urid_map(LV2_URID_Map_Handle h, const char *uri)
{
    urid_table &t = *static_cast<urid_table *>(h);
    auto it = t.ids.find(uri);
    if (it != t.ids.end())
        return it->second;
    t.uris.push_back(uri);
    return t.ids[uri] = (LV2_URID)t.uris.size();
}

const char *urid_unmap(LV2_URID_Unmap_Handle h, LV2_URID id)
{
    urid_table &t = *static_cast<urid_table *>(h);
    return id >= 1 && id <= t.uris.size() ? t.uris[id - 1].c_str() : nullptr;
}

/* Features whose data is nothing: promises this host keeps. */
const char *const promises[] = {LV2_BUF_SIZE__boundedBlockLength, LV2_BUF_SIZE__fixedBlockLength,
                                LV2_BUF_SIZE__powerOf2BlockLength};

/* Required "features" that describe the plug-in and ask nothing of a host: lv2:isLive says
   it has a real-time dependency (fomp's reverbs list it). Accepted and not passed, as jalv
   does; refusing them would refuse plug-ins that run as well as any other. */
const char *const hints[] = {LV2_CORE__isLive};

} // namespace

struct lv2_plugin {
    LilvWorld *world = nullptr;
    const LilvPlugin *plugin = nullptr;
    LilvInstance *instance = nullptr;
    bool active = false;
    std::vector<lv2_port> ports;

    urid_table urids;
    LV2_URID_Map map = {&urids, urid_map};
    LV2_URID_Unmap unmap = {&urids, urid_unmap};
    int32_t block = kBlock, sequence_bytes = (int32_t)kSequenceBytes;
    float rate = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> feature_store;
    std::vector<const LV2_Feature *> features; /* null-terminated */
    LV2_URID atom_sequence = 0, atom_chunk = 0;
};

/* The host's features; their addresses go to the plug-in, so p must not move afterwards. */
static void make_features(lv2_plugin &p, double rate)
{
    p.rate = (float)rate;
    LV2_URID int_type = urid_map(&p.urids, LV2_ATOM__Int);
    LV2_URID float_type = urid_map(&p.urids, LV2_ATOM__Float);
    auto opt = [&](const char *key, LV2_URID type, const void *value) {
        p.options.push_back(
            {LV2_OPTIONS_INSTANCE, 0, urid_map(&p.urids, key), sizeof(int32_t), type, value});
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
    p.atom_sequence = urid_map(&p.urids, LV2_ATOM__Sequence);
    p.atom_chunk = urid_map(&p.urids, LV2_ATOM__Chunk);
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

    const uint32_t n = lilv_plugin_get_num_ports(p.plugin);
    p.ports.resize(n);
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; i++) {
        const LilvPort *lp = lilv_plugin_get_port_by_index(p.plugin, i);
        lv2_port &port = p.ports[i];
        port.index = i;
        port.symbol = lilv_node_as_string(lilv_port_get_symbol(p.plugin, lp));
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
            if (def)
                port.value = lilv_node_as_float(def);
            else if (min)
                port.value = lilv_node_as_float(min) *
                             (lilv_port_has_property(p.plugin, lp, sample_rate) ? p.rate : 1.0f);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
        } else if (lilv_port_is_a(p.plugin, lp, atom)) {
            port.kind = lv2_kind::atom;
        } else if (lilv_port_is_a(p.plugin, lp, cv)) {
            port.kind = lv2_kind::cv;
        } else if (!lilv_port_has_property(p.plugin, lp, optional)) {
            err = "port " + port.symbol + " is of a kind this host does not connect";
            ok = false;
        }
    }
    for (LilvNode *node : {audio, control, cv, atom, input, optional, sample_rate})
        lilv_node_free(node);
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

void lv2_plugin_run(lv2_plugin *p)
{
    /* an input sequence holds no events; an output one offers its whole room as a chunk */
    for (lv2_port &port : p->ports) {
        if (port.kind != lv2_kind::atom)
            continue;
        auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(port.events.data());
        if (port.input) {
            seq->atom.type = p->atom_sequence;
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
        } else {
            seq->atom.type = p->atom_chunk;
            seq->atom.size = (uint32_t)(kSequenceBytes - sizeof(LV2_Atom));
        }
    }
    lilv_instance_run(p->instance, kBlock);
}
