/* One LV2 plug-in instance for the engine: loaded by URI through lilv, its ports sorted by
   kind and direction, each with a buffer of its own, run 64 frames at a time. */
#ifndef LV2PLUGIN_H
#define LV2PLUGIN_H

#include <stdint.h>

#include <string>
#include <vector>

/* What a port carries. Audio ports are the engine's signals; control ports hold one value;
   atom ports get an empty event sequence (input) or room for one (output); CV ports get
   silence (input) or a buffer nobody reads (output). */
enum class lv2_kind { audio, control, atom, cv, none };

struct lv2_port {
    uint32_t index = 0;
    std::string symbol;
    lv2_kind kind = lv2_kind::none;
    bool input = false;
    float value = 0;              /* control ports: the current value */
    std::vector<float> samples;   /* audio and CV ports: one block */
    std::vector<uint64_t> events; /* atom ports: the sequence, 8-byte aligned */
};

struct lv2_plugin;

/* Loads and instantiates the plug-in with this URI at this rate (Hz) and activates it;
   controls start at their defaults. null with err set when the plug-in is not installed,
   needs a feature or has a port this host does not give. Free with lv2_plugin_free. */
lv2_plugin *lv2_plugin_new(const std::string &uri, double rate, std::string &err);
/* Counterpart of lv2_plugin_new: deactivates and frees the instance and its world. */
void lv2_plugin_free(lv2_plugin *p);

/* Every port, in index order. The pointer stays valid until lv2_plugin_free. */
std::vector<lv2_port> &lv2_plugin_ports(lv2_plugin *p);
/* The control port with this symbol (an input or an output: symbols are unique), or null. */
lv2_port *lv2_plugin_control(lv2_plugin *p, const std::string &symbol);

/* Runs one block of 64 frames on the ports' buffers; the atom buffers are made ready first. */
void lv2_plugin_run(lv2_plugin *p);

#endif
