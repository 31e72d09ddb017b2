/* The record behind lv2_plugin, shared by the two files that work on it: lv2plugin.cpp
   (loading, ports, notes, one run) and lv2state.cpp (presets, saving and loading state).
   Nothing else includes it. */
#ifndef LV2INSTANCE_H
#define LV2INSTANCE_H

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "lv2plugin.h"
#include "zvwire.h"

constexpr int kLv2Block = ZVWIRE_BLOCK;     /* frames per run: the stream's block */
constexpr size_t kLv2SequenceBytes = 8192; /* room for one block's events on an atom port */

/* URIs to numbers and back, for the plug-in's urid:map and urid:unmap. */
struct urid_table {
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris; /* uris[id - 1] */
};

LV2_URID lv2_urid_map(LV2_URID_Map_Handle h, const char *uri);
const char *lv2_urid_unmap(LV2_URID_Unmap_Handle h, LV2_URID id);

struct lv2_plugin {
    LilvWorld *world = nullptr;
    const LilvPlugin *plugin = nullptr;
    LilvInstance *instance = nullptr;
    bool active = false;
    std::vector<lv2_port> ports;
    int latency_port = -1; /* index into ports, or -1 */
    int enabled_port = -1;
    int midi_port = -1; /* the event input that takes the notes */

    urid_table urids;
    LV2_URID_Map map = {&urids, lv2_urid_map};
    LV2_URID_Unmap unmap = {&urids, lv2_urid_unmap};
    int32_t block = kLv2Block, sequence_bytes = (int32_t)kLv2SequenceBytes;
    float rate = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> feature_store;
    std::vector<const LV2_Feature *> features; /* null-terminated */
    LV2_URID atom_sequence = 0, atom_chunk = 0, atom_float = 0, atom_double = 0, atom_int = 0,
             midi_event = 0;

    std::deque<std::array<uint8_t, 3>> notes; /* MIDI messages for the next runs */

    LilvNodes *preset_nodes = nullptr;     /* the plug-in's presets, once listed */
    std::vector<const LilvNode *> presets; /* into preset_nodes, by label */
};

/* Frees the preset list, before the world (lv2state.cpp). */
void lv2_plugin_forget_presets(lv2_plugin *p);

#endif
