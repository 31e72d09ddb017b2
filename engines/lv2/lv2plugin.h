/* One LV2 plug-in instance for the engine: loaded by URI through lilv, its ports sorted by
   kind and direction, each with a buffer of its own, run 64 frames at a time; MIDI notes
   into its event input, and its presets and state (lv2state.cpp). */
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
    std::string name; /* lv2:name, UTF-8 */
    lv2_kind kind = lv2_kind::none;
    bool input = false;
    float value = 0;              /* control ports: the current value */
    float min = 0, max = 1;       /* control ports: the range, in the port's unit (Hz, ...) */
    std::string units;            /* control ports: the unit's symbol ("dB"), often empty */
    int32_t steps = 0;            /* control ports: discrete steps; 0: continuous */
    bool toggled = false;         /* control ports: on or off */
    std::vector<std::pair<float, std::string>> points; /* control ports: labelled values */
    bool midi = false;            /* atom inputs: takes midi:MidiEvent */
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

/* The plug-in's name, its author (empty when it names none) and its version, written
   MINOR.MICRO as LV2 versions plug-ins within one URI. */
std::string lv2_plugin_name(const lv2_plugin *p);
std::string lv2_plugin_author(const lv2_plugin *p);
std::string lv2_plugin_version(const lv2_plugin *p);
/* The control output that reports the plug-in's latency (in samples), or null. */
lv2_port *lv2_plugin_latency_port(lv2_plugin *p);
/* The control input designated lv2:enabled (1 processes, 0 bypasses), or null. */
lv2_port *lv2_plugin_enabled_port(lv2_plugin *p);

/* Whether the plug-in has an event input that takes MIDI. */
bool lv2_plugin_takes_notes(const lv2_plugin *p);
/* Queues a note on (velocity 1 to 127) or off (velocity 0) of pitch 0 to 127 on channel
   0 to 15 for frame 0 of the next block; a block takes as many as its sequence holds and
   leaves the rest, in order, for the next. */
void lv2_plugin_note(lv2_plugin *p, int pitch, int velocity, int channel);

/* Runs one block of 64 frames on the ports' buffers; the atom buffers are made ready first,
   the queued notes in the event input. */
void lv2_plugin_run(lv2_plugin *p);

/* The plug-in's presets, by label (as lv2info lists them): how many, and applying the
   n-th (0 on) to its control inputs and its state; false with err set (one line). */
size_t lv2_plugin_preset_count(lv2_plugin *p);
bool lv2_plugin_preset(lv2_plugin *p, size_t n, std::string &err);
/* Writes the control inputs and the plug-in's state to a Turtle file in the preset
   format, and reads one back into both (a file of another plug-in is refused); false
   with err set (one line). */
bool lv2_plugin_save(lv2_plugin *p, const std::string &path, std::string &err);
bool lv2_plugin_load(lv2_plugin *p, const std::string &path, std::string &err);

#endif
