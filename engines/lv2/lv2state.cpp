/* The plug-in's presets and state through lilv's state API: a preset by its place among
   the plug-in's presets, and the whole state (its control inputs, and what the plug-in
   keeps through the state extension) to and from a Turtle file in the preset format. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include "lv2instance.h"

namespace {

/* lilv's port-value callbacks: the control inputs by symbol, as 32-bit floats. */
const void *get_value(const char *symbol, void *user, uint32_t *size, uint32_t *type)
{
    auto *p = static_cast<lv2_plugin *>(user);
    for (lv2_port &port : p->ports)
        if (port.kind == lv2_kind::control && port.input && port.symbol == symbol) {
            *size = sizeof(float);
            *type = p->atom_float;
            return &port.value;
        }
    *size = *type = 0;
    return nullptr;
}

void set_value(const char *symbol, void *user, const void *value, uint32_t size, uint32_t type)
{
    auto *p = static_cast<lv2_plugin *>(user);
    float v;
    if (type == p->atom_float && size == sizeof(float))
        memcpy(&v, value, sizeof v);
    else if (type == p->atom_double && size == sizeof(double)) {
        double d;
        memcpy(&d, value, sizeof d);
        v = (float)d;
    } else if (type == p->atom_int && size == sizeof(int32_t)) {
        int32_t i;
        memcpy(&i, value, sizeof i);
        v = (float)i;
    } else {
        return; /* a type a control port cannot hold */
    }
    for (lv2_port &port : p->ports)
        if (port.kind == lv2_kind::control && port.input && port.symbol == symbol)
            port.value = v;
}

constexpr uint32_t kStateFlags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;

/* lilv_state_to_string writes its names as prefixed names without declaring the prefixes
   (lilv 0.24), which no reader then reads: these are the ones it uses. Declared twice by
   a lilv that writes them itself is still Turtle. */
const char kPrefixes[] = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                         "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                         "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

/* The preset list, sorted by label (then URI) on first use. */
void list_presets(lv2_plugin &p)
{
    if (p.preset_nodes)
        return;
    LilvNode *preset_class = lilv_new_uri(p.world, LV2_PRESETS__Preset);
    LilvNode *label_key = lilv_new_uri(p.world, LILV_NS_RDFS "label");
    p.preset_nodes = lilv_plugin_get_related(p.plugin, preset_class);
    std::vector<std::pair<std::string, const LilvNode *>> by_label;
    LILV_FOREACH(nodes, i, p.preset_nodes)
    {
        const LilvNode *preset = lilv_nodes_get(p.preset_nodes, i);
        lilv_world_load_resource(p.world, preset);
        LilvNode *label = lilv_world_get(p.world, preset, label_key, nullptr);
        by_label.emplace_back(label ? lilv_node_as_string(label) : "", preset);
        lilv_node_free(label);
    }
    std::sort(by_label.begin(), by_label.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return strcmp(lilv_node_as_uri(a.second), lilv_node_as_uri(b.second)) < 0;
    });
    for (const auto &entry : by_label)
        p.presets.push_back(entry.second);
    lilv_node_free(label_key);
    lilv_node_free(preset_class);
}

/* A file name as an absolute path: relative ones are the working folder's. */
std::string absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

} // namespace

void lv2_plugin_forget_presets(lv2_plugin *p)
{
    p->presets.clear();
    lilv_nodes_free(p->preset_nodes);
    p->preset_nodes = nullptr;
}

size_t lv2_plugin_preset_count(lv2_plugin *p)
{
    list_presets(*p);
    return p->presets.size();
}

bool lv2_plugin_preset(lv2_plugin *p, size_t n, std::string &err)
{
    list_presets(*p);
    if (n >= p->presets.size()) {
        err = "no preset " + std::to_string(n);
        return false;
    }
    LilvState *state = lilv_state_new_from_world(p->world, &p->map, p->presets[n]);
    if (!state) {
        err = std::string("can't read the preset ") + lilv_node_as_uri(p->presets[n]);
        return false;
    }
    lilv_state_restore(state, p->instance, set_value, p, kStateFlags, p->features.data());
    lilv_state_free(state);
    return true;
}

bool lv2_plugin_save(lv2_plugin *p, const std::string &path, std::string &err)
{
    LilvState *state =
        lilv_state_new_from_instance(p->plugin, p->instance, &p->map, nullptr, nullptr, nullptr,
                                     nullptr, get_value, p, kStateFlags, p->features.data());
    if (!state) {
        err = "can't take the plug-in's state";
        return false;
    }
    /* the file is its own subject: loading it names no other */
    LilvNode *uri = lilv_new_file_uri(p->world, nullptr, absolute(path).c_str());
    char *text = uri ? lilv_state_to_string(p->world, &p->map, &p->unmap, state,
                                            lilv_node_as_uri(uri), lilv_node_as_uri(uri))
                     : nullptr;
    bool ok = false;
    FILE *f = text ? fopen(path.c_str(), "wb") : nullptr;
    if (f) {
        const size_t n = strlen(text), np = sizeof kPrefixes - 1;
        ok = fwrite(kPrefixes, 1, np, f) == np && fwrite(text, 1, n, f) == n;
        ok = fclose(f) == 0 && ok;
    }
    if (!ok)
        err = "can't write " + path;
    lilv_free(text);
    lilv_node_free(uri);
    lilv_state_free(state);
    return ok;
}

bool lv2_plugin_load(lv2_plugin *p, const std::string &path, std::string &err)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        err = "can't read " + path;
        return false;
    }
    fclose(f);
    LilvState *state = lilv_state_new_from_file(p->world, &p->map, nullptr, path.c_str());
    const LilvNode *of = state ? lilv_state_get_plugin_uri(state) : nullptr;
    if (!of || !lilv_node_equals(of, lilv_plugin_get_uri(p->plugin))) {
        err = path + " is no preset of " + lv2_plugin_name(p);
        lilv_state_free(state);
        return false;
    }
    lilv_state_restore(state, p->instance, set_value, p, kStateFlags, p->features.data());
    lilv_state_free(state);
    return true;
}
