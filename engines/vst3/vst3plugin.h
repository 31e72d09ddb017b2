/* One VST3 plug-in hosted in the engine process, through the VST3 SDK's hosting helpers:
   its module, component and controller, its main buses set to the engine's channels,
   processing set up for 64-sample blocks; parameters, notes and preset files. The SDK's
   headers stay inside vst3plugin.cpp. All of it runs on the engine's one thread. */
#ifndef ZV_VST3PLUGIN_H
#define ZV_VST3PLUGIN_H

#include <stdint.h>

#include <string>
#include <vector>

/* What a parameter declares (its controller's ParameterInfo). */
struct vst3_param {
    uint32_t id = 0;   /* the plug-in's 32-bit parameter id */
    std::string title; /* UTF-8 */
    std::string units; /* UTF-8, often empty */
    int32_t steps = 0; /* discrete steps; 0: continuous */
    bool read_only = false;
    bool program = false; /* the program-change parameter */
    bool bypass = false;  /* the bypass parameter */
};

/* A normalized value (0 to 1) of one parameter. */
struct vst3_change {
    uint32_t id;
    double value;
};

struct vst3_plugin;

/* Finds the plug-in PLUGIN (a bundle or file path, or a bare name looked up in the
   platform's VST3 folders), takes its first audio-module class or the one named cls
   (empty: the first), sets its main buses to nin inputs and nout outputs (0: the bus
   keeps the plug-in's own count and gets silence or is not read), sets processing up
   at rate for 64-sample 32-bit blocks in real-time mode and starts it. The controller
   is brought to the component's state. The caller owns the result and frees it with
   vst3_plugin_free; null with err set (one line) when it cannot run. */
vst3_plugin *vst3_plugin_new(const std::string &plugin, const std::string &cls, double rate,
                             int nin, int nout, std::string &err);
/* Stops processing, terminates the plug-in and unloads its module (counterpart to
   vst3_plugin_new); null is ignored. */
void vst3_plugin_free(vst3_plugin *p);

/* The class's name, its vendor and version, as its factory declares them. */
const std::string &vst3_plugin_name(const vst3_plugin *p);
const std::string &vst3_plugin_vendor(const vst3_plugin *p);
const std::string &vst3_plugin_version(const vst3_plugin *p);
/* The processor's latency now, in samples. */
int32_t vst3_plugin_latency(vst3_plugin *p);
/* Whether the plug-in has an event input (takes notes). */
bool vst3_plugin_takes_notes(const vst3_plugin *p);

/* Every parameter the controller declares, in its order; valid until the next call
   of vst3_plugin_params or vst3_plugin_free. */
const std::vector<vst3_param> &vst3_plugin_params(vst3_plugin *p);
/* The controller's current normalized value of the parameter, and its display text
   for a normalized value. */
double vst3_plugin_value(vst3_plugin *p, uint32_t id);
std::string vst3_plugin_display(vst3_plugin *p, uint32_t id, double normalized);
/* A plain value, in the parameter's units, as a normalized value (clamped to 0..1). */
double vst3_plugin_normalized(vst3_plugin *p, uint32_t id, double plain);

/* Queues a normalized value (clamped to 0..1) for the start of the next block, through
   the processor's parameter-change queue, and gives it to the controller now. */
void vst3_plugin_set(vst3_plugin *p, uint32_t id, double normalized);
/* Queues a note on (velocity 1 to 127) or off (velocity 0) of pitch 0 to 127 on
   channel 0 to 15 for the start of the next block. */
void vst3_plugin_note(vst3_plugin *p, int pitch, int velocity, int channel);

/* Writes a .vstpreset file with the component's and the controller's state, and
   reads one back into both (the changes queued before it are dropped: the preset
   replaces them); false with err set (one line). */
bool vst3_plugin_save(vst3_plugin *p, const std::string &path, std::string &err);
bool vst3_plugin_load(vst3_plugin *p, const std::string &path, std::string &err);

/* One block: in holds nin channels of 64 samples, channel-major, into the main input
   bus (its channels past nin get silence); out gets nout channels from the main output
   bus (silence past its channels). The queued changes and notes go in at offset 0.
   changed gets the parameter changes the plug-in made itself since the last block,
   from its processor or its controller (the last value of each, in order). */
void vst3_plugin_process(vst3_plugin *p, const float *in, float *out,
                         std::vector<vst3_change> &changed);

#endif
