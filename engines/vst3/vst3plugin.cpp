/* One VST3 plug-in in the engine process: found, loaded and started with the SDK's hosting
   helpers (module, plug-in provider, host application, process data, parameter changes,
   event list, preset file), and run one 64-sample block at a time. Everything here runs
   on the engine's one thread. */
#include "vst3plugin.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/hosting/plugprovider.h"
#include "public.sdk/source/vst/hosting/processdata.h"
#include "public.sdk/source/vst/utility/stringconvert.h"
#include "public.sdk/source/vst/vstpresetfile.h"

namespace fs = std::filesystem;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int32 kBlock = 64;      /* samples per block, the stream's frame */
constexpr int32 kMaxEvents = 512; /* notes queued for one block */
constexpr double kTempo = 120;    /* beats per minute of the transport plug-ins see */

/* The host's side of the controller: edits it makes itself go to the processor at the
   next block and out as the plug-in's own changes. A restart it asks for needs nothing
   more: the latency is read after every block, and buses and parameters are read anew
   where they are used. */
class component_handler : public U::ImplementsNonDestroyable<U::Directly<IComponentHandler>> {
  public:
    std::vector<vst3_change> edits; /* since the last block, in order */

    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override
    {
        edits.push_back({id, v});
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
};

} // namespace

struct vst3_plugin {
    IPtr<HostApplication> host;
    VST3::Hosting::Module::Ptr module;
    IPtr<PlugProvider> provider;
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IEditController> controller; /* may be null: a plug-in without one */
    component_handler handler;
    FUID class_id;
    std::string name, vendor, version;

    int nin = 0, nout = 0;                   /* the engine's channels */
    int32 main_in = -1, main_out = -1;       /* main audio bus indexes; -1: none */
    int32 in_channels = 0, out_channels = 0; /* channels of those buses */
    bool events_in = false;
    bool active = false, processing = false;

    HostProcessData data;
    ProcessContext context{};
    ParameterChanges in_changes, out_changes;
    EventList in_events{kMaxEvents}, out_events{kMaxEvents};
    std::vector<vst3_change> queued; /* for the next block */
    std::vector<vst3_param> params;
};

namespace {

/* A UTF-16 string of the SDK as UTF-8. */
std::string utf8(const TChar *s)
{
    return Steinberg::Vst::StringConvert::convert(s);
}

/* One line of text: the SDK's messages may hold line breaks. */
std::string one_line(std::string s)
{
    for (char &c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

/* The folders a bare plug-in name is looked for in, in order. */
std::vector<fs::path> standard_folders()
{
    std::vector<fs::path> dirs;
#ifdef _WIN32
    if (const char *common = getenv("COMMONPROGRAMFILES"))
        dirs.push_back(fs::path(common) / "VST3"); /* the environment's code page */
#else
    if (const char *home = getenv("HOME"))
        dirs.push_back(fs::path(home) / ".vst3");
    dirs.push_back("/usr/lib/vst3");
    dirs.push_back("/usr/local/lib/vst3");
#endif
    return dirs;
}

/* Where the plug-in named by the start word lies: a path as it is (on Linux, a file
   inside a bundle stands for its bundle), or a bare name (".vst3" added when missing)
   found in the standard folders or their subfolders. */
bool find_plugin(const std::string &word, std::string &path, std::string &err)
{
    std::error_code ec;
    bool bare = word.find('/') == std::string::npos && word.find('\\') == std::string::npos;
    fs::path given = fs::u8path(word);
    if (!bare || fs::exists(given, ec)) {
        if (!fs::exists(given, ec)) {
            err = "no plug-in at " + word;
            return false;
        }
#ifndef _WIN32
        if (!fs::is_directory(given, ec)) {
            /* BUNDLE.vst3/Contents/ARCH/NAME.so */
            fs::path bundle = fs::absolute(given, ec).parent_path().parent_path().parent_path();
            if (bundle.extension() != ".vst3" ||
                given.parent_path().parent_path().filename() != "Contents") {
                err = word + " is no VST3 bundle (a folder NAME.vst3) nor a file inside one";
                return false;
            }
            path = bundle.u8string();
            return true;
        }
#endif
        path = word;
        return true;
    }
    std::string file = word;
    if (given.extension() != ".vst3")
        file += ".vst3";
    std::string looked;
    for (const fs::path &dir : standard_folders()) {
        looked += (looked.empty() ? "" : ", ") + dir.u8string();
        if (fs::exists(dir / fs::u8path(file), ec)) {
            path = (dir / fs::u8path(file)).u8string();
            return true;
        }
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->path().filename() == fs::u8path(file)) {
                path = it->path().u8string();
                return true;
            }
        }
        ec.clear();
    }
    err = "no " + file + " in " + looked;
    return false;
}

/* The speaker arrangement of n channels: mono, stereo, or the first n speakers. */
SpeakerArrangement arrangement_of(int n)
{
    if (n == 1)
        return SpeakerArr::kMono;
    if (n == 2)
        return SpeakerArr::kStereo;
    return n >= 64 ? ~SpeakerArrangement(0) : (SpeakerArrangement(1) << n) - 1;
}

/* The first main audio bus in one direction; -1 when there is none. */
int32 main_bus(IComponent *c, BusDirection dir)
{
    int32 n = c->getBusCount(kAudio, dir);
    for (int32 i = 0; i < n; i++) {
        BusInfo info{};
        if (c->getBusInfo(kAudio, dir, i, info) == kResultOk && info.busType == kMain)
            return i;
    }
    return n > 0 ? 0 : -1;
}

/* The channels the plug-in offers on its main buses, for an error that names them. */
std::string offered(vst3_plugin &p, const std::vector<SpeakerArrangement> &ins,
                    const std::vector<SpeakerArrangement> &outs)
{
    auto count = [](const std::vector<SpeakerArrangement> &v, int32 bus) {
        return bus < 0 ? std::string("no") : std::to_string(SpeakerArr::getChannelCount(v[bus]));
    };
    return count(ins, p.main_in) + " in and " + count(outs, p.main_out) + " out";
}

/* The main buses at the engine's channel counts where it has some; every other bus
   keeps its arrangement. err names what the plug-in offers when it refuses. */
bool set_buses(vst3_plugin &p, std::string &err)
{
    IComponent *c = p.component;
    p.main_in = main_bus(c, kInput);
    p.main_out = main_bus(c, kOutput);
    std::vector<SpeakerArrangement> ins(c->getBusCount(kAudio, kInput));
    std::vector<SpeakerArrangement> outs(c->getBusCount(kAudio, kOutput));
    for (size_t i = 0; i < ins.size(); i++)
        p.processor->getBusArrangement(kInput, (int32)i, ins[i]);
    for (size_t i = 0; i < outs.size(); i++)
        p.processor->getBusArrangement(kOutput, (int32)i, outs[i]);
    const std::string offers = offered(p, ins, outs);
    std::vector<SpeakerArrangement> want_in = ins, want_out = outs;
    if (p.main_in >= 0 && p.nin > 0)
        want_in[p.main_in] = arrangement_of(p.nin);
    if (p.main_out >= 0 && p.nout > 0)
        want_out[p.main_out] = arrangement_of(p.nout);
    if (want_in != ins || want_out != outs) {
        tresult r = p.processor->setBusArrangements(want_in.data(), (int32)want_in.size(),
                                                    want_out.data(), (int32)want_out.size());
        std::vector<SpeakerArrangement> got_in = want_in, got_out = want_out;
        for (size_t i = 0; i < got_in.size(); i++)
            p.processor->getBusArrangement(kInput, (int32)i, got_in[i]);
        for (size_t i = 0; i < got_out.size(); i++)
            p.processor->getBusArrangement(kOutput, (int32)i, got_out[i]);
        if (r != kResultTrue || got_in != want_in || got_out != want_out) {
            err = p.name + " takes " + offers + ", not " + std::to_string(p.nin) + " in and " +
                  std::to_string(p.nout) + " out (start it with as many signal inlets and outlets)";
            return false;
        }
    }
    if (p.main_in >= 0) {
        c->activateBus(kAudio, kInput, p.main_in, true);
        BusInfo info{};
        c->getBusInfo(kAudio, kInput, p.main_in, info);
        p.in_channels = info.channelCount;
    }
    if (p.main_out >= 0) {
        c->activateBus(kAudio, kOutput, p.main_out, true);
        BusInfo info{};
        c->getBusInfo(kAudio, kOutput, p.main_out, info);
        p.out_channels = info.channelCount;
    }
    if (c->getBusCount(kEvent, kInput) > 0) {
        c->activateBus(kEvent, kInput, 0, true);
        p.events_in = true;
    }
    return true;
}

/* The component's own state, handed back to it once processing is set up (plug-ins
   that work out their coefficients when given a state, as the mda ones do, then use
   the engine's rate rather than the one they were made with) and to the controller,
   as a host does after loading: both then hold the state the processor started in. */
void share_state(vst3_plugin &p, bool to_component)
{
    IPtr<MemoryStream> state = owned(new MemoryStream());
    if (p.component->getState(state) != kResultOk)
        return;
    if (to_component) {
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        p.component->setState(state);
    }
    if (p.controller) {
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        p.controller->setComponentState(state);
    }
}

/* Processing set up and started; err set when the plug-in refuses. */
bool start(vst3_plugin &p, double rate, std::string &err)
{
    if (p.processor->canProcessSampleSize(kSample32) != kResultTrue) {
        err = p.name + " does not process 32-bit samples";
        return false;
    }
    ProcessSetup setup{kRealtime, kSample32, kBlock, rate};
    if (p.processor->setupProcessing(setup) != kResultOk) {
        err = p.name + " refuses to process at " + std::to_string((long long)rate) +
              " Hz in blocks of 64";
        return false;
    }
    share_state(p, true);
    if (!p.data.prepare(*p.component, kBlock, kSample32)) {
        err = p.name + ": no buffers for its buses";
        return false;
    }
    for (int32 b = 0; b < p.data.numInputs; b++)
        for (int32 c = 0; c < p.data.inputs[b].numChannels; c++)
            std::fill_n(p.data.inputs[b].channelBuffers32[c], kBlock, 0.0f);
    if (p.component->setActive(true) != kResultOk) {
        err = p.name + " refuses to be activated";
        return false;
    }
    p.active = true;
    p.processor->setProcessing(true); /* kNotImplemented is allowed */
    p.processing = true;

    int32 count = p.controller ? p.controller->getParameterCount() : 0;
    p.in_changes.setMaxParameters(std::max<int32>(count, 1));
    p.out_changes.setMaxParameters(std::max<int32>(count, 1));
    p.data.processMode = kRealtime;
    p.data.numSamples = kBlock;
    p.data.inputParameterChanges = &p.in_changes;
    p.data.outputParameterChanges = &p.out_changes;
    p.data.inputEvents = &p.in_events;
    p.data.outputEvents = &p.out_events;
    p.data.processContext = &p.context;
    p.context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid |
                      ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid |
                      ProcessContext::kBarPositionValid | ProcessContext::kContTimeValid;
    p.context.sampleRate = rate;
    p.context.tempo = kTempo;
    p.context.timeSigNumerator = 4;
    p.context.timeSigDenominator = 4;
    return true;
}

/* The class to host: the one named, or the first audio module (effect or instrument). */
bool choose_class(const VST3::Hosting::PluginFactory &factory, const std::string &path,
                  const std::string &cls, VST3::Hosting::ClassInfo &chosen, std::string &err)
{
    std::string names;
    for (const VST3::Hosting::ClassInfo &info : factory.classInfos()) {
        if (info.category() != kVstAudioEffectClass)
            continue;
        if (cls.empty() || info.name() == cls) {
            chosen = info;
            return true;
        }
        names += (names.empty() ? "" : ", ") + info.name();
    }
    if (cls.empty())
        err = path + " holds no audio effect or instrument";
    else
        err = path + " holds no class \"" + cls + "\"; it holds: " + names;
    return false;
}

/* Module, class, component and controller; err set on the first step that fails. */
bool load(vst3_plugin &p, const std::string &word, const std::string &cls, std::string &err)
{
    std::string path;
    if (!find_plugin(word, path, err))
        return false;
    std::string why;
    p.module = VST3::Hosting::Module::create(path, why);
    if (!p.module) {
        err = "can't load " + path + ": " + one_line(why);
        return false;
    }
    VST3::Hosting::ClassInfo info;
    if (!choose_class(p.module->getFactory(), path, cls, info, err))
        return false;
    p.name = info.name();
    p.vendor = info.vendor().empty() ? p.module->getFactory().info().vendor() : info.vendor();
    p.version = info.version();
    p.class_id = FUID::fromTUID(info.ID().data());

    std::ostringstream said; /* the provider's complaints become our one line */
    PlugProvider::setErrorStream(&said);
    p.provider = owned(new PlugProvider(p.module->getFactory(), info, true));
    bool made = p.provider->initialize();
    PlugProvider::setErrorStream(&std::cerr);
    if (made)
        p.component = owned(p.provider->getComponent());
    if (!made || !p.component) {
        err = "can't create " + p.name + ": " +
              (said.str().empty() ? "its factory refused" : one_line(said.str()));
        return false;
    }
    p.controller = owned(p.provider->getController());
    p.processor = U::cast<IAudioProcessor>(p.component);
    if (!p.processor) {
        err = p.name + " has no audio processor";
        return false;
    }
    if (p.controller)
        p.controller->setComponentHandler(&p.handler);
    return true;
}

} // namespace

vst3_plugin *vst3_plugin_new(const std::string &plugin, const std::string &cls, double rate,
                             int nin, int nout, std::string &err)
{
    vst3_plugin *p = new vst3_plugin;
    p->nin = nin;
    p->nout = nout;
    p->host = owned(new HostApplication());
    PluginContextFactory::instance().setPluginContext(p->host);
    if (!load(*p, plugin, cls, err) || !set_buses(*p, err) || !start(*p, rate, err)) {
        vst3_plugin_free(p);
        return nullptr;
    }
    return p;
}

void vst3_plugin_free(vst3_plugin *p)
{
    if (!p)
        return;
    if (p->processing)
        p->processor->setProcessing(false);
    if (p->active)
        p->component->setActive(false);
    p->data.unprepare();
    if (p->controller)
        p->controller->setComponentHandler(nullptr);
    p->processor = nullptr;
    p->controller = nullptr;
    p->component = nullptr;
    p->provider = nullptr; /* terminates component and controller */
    p->module = nullptr;   /* after every object of it is gone */
    PluginContextFactory::instance().setPluginContext(nullptr);
    delete p;
}

const std::string &vst3_plugin_name(const vst3_plugin *p)
{
    return p->name;
}

const std::string &vst3_plugin_vendor(const vst3_plugin *p)
{
    return p->vendor;
}

const std::string &vst3_plugin_version(const vst3_plugin *p)
{
    return p->version;
}

int32_t vst3_plugin_latency(vst3_plugin *p)
{
    return (int32_t)p->processor->getLatencySamples();
}

bool vst3_plugin_takes_notes(const vst3_plugin *p)
{
    return p->events_in;
}

const std::vector<vst3_param> &vst3_plugin_params(vst3_plugin *p)
{
    p->params.clear();
    int32 n = p->controller ? p->controller->getParameterCount() : 0;
    for (int32 i = 0; i < n; i++) {
        ParameterInfo info{};
        if (p->controller->getParameterInfo(i, info) != kResultOk)
            continue;
        vst3_param v;
        v.id = info.id;
        v.title = utf8(info.title);
        v.units = utf8(info.units);
        v.steps = info.stepCount;
        v.read_only = (info.flags & ParameterInfo::kIsReadOnly) != 0;
        v.program = (info.flags & ParameterInfo::kIsProgramChange) != 0;
        v.bypass = (info.flags & ParameterInfo::kIsBypass) != 0;
        p->params.push_back(std::move(v));
    }
    return p->params;
}

double vst3_plugin_value(vst3_plugin *p, uint32_t id)
{
    return p->controller ? p->controller->getParamNormalized(id) : 0;
}

std::string vst3_plugin_display(vst3_plugin *p, uint32_t id, double normalized)
{
    String128 text{};
    if (!p->controller || p->controller->getParamStringByValue(id, normalized, text) != kResultOk)
        return "";
    return utf8(text);
}

double vst3_plugin_normalized(vst3_plugin *p, uint32_t id, double plain)
{
    double v = p->controller ? p->controller->plainParamToNormalized(id, plain) : plain;
    return isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

void vst3_plugin_set(vst3_plugin *p, uint32_t id, double normalized)
{
    normalized = isfinite(normalized) ? std::clamp(normalized, 0.0, 1.0) : 0.0;
    p->queued.push_back({id, normalized});
    if (p->controller)
        p->controller->setParamNormalized(id, normalized);
}

void vst3_plugin_note(vst3_plugin *p, int pitch, int velocity, int channel)
{
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = 0;
    if (velocity > 0) {
        e.type = Event::kNoteOnEvent;
        e.noteOn.channel = (int16)channel;
        e.noteOn.pitch = (int16)pitch;
        e.noteOn.velocity = (float)velocity / 127.0f;
        e.noteOn.noteId = -1;
    } else {
        e.type = Event::kNoteOffEvent;
        e.noteOff.channel = (int16)channel;
        e.noteOff.pitch = (int16)pitch;
        e.noteOff.velocity = 0;
        e.noteOff.noteId = -1;
    }
    p->in_events.addEvent(e); /* past kMaxEvents in one block the note is dropped */
}

bool vst3_plugin_save(vst3_plugin *p, const std::string &path, std::string &err)
{
    IPtr<IBStream> file = owned(FileStream::open(path.c_str(), "wb"));
    if (!file) {
        err = "can't write " + path;
        return false;
    }
    if (!PresetFile::savePreset(file, p->class_id, p->component, p->controller)) {
        err = p->name + " gave no state to save";
        return false;
    }
    return true;
}

bool vst3_plugin_load(vst3_plugin *p, const std::string &path, std::string &err)
{
    IPtr<IBStream> file = owned(FileStream::open(path.c_str(), "rb"));
    if (!file) {
        err = "can't read " + path;
        return false;
    }
    if (!PresetFile::loadPreset(file, p->class_id, p->component, p->controller)) {
        err = path + " is no preset of " + p->name;
        return false;
    }
    p->queued.clear(); /* changes made before the preset are replaced by it */
    return true;
}

void vst3_plugin_process(vst3_plugin *p, const float *in, float *out,
                         std::vector<vst3_change> &changed)
{
    /* the controller's own edits reach the processor with the host's changes */
    changed.clear();
    for (const vst3_change &e : p->handler.edits) {
        p->queued.push_back(e);
        changed.push_back(e);
    }
    p->handler.edits.clear();
    p->in_changes.clearQueue();
    for (const vst3_change &c : p->queued) {
        int32 index = 0;
        if (IParamValueQueue *q = p->in_changes.addParameterData(c.id, index))
            q->addPoint(0, c.value, index);
    }
    p->queued.clear();

    if (p->main_in >= 0) {
        AudioBusBuffers &bus = p->data.inputs[p->main_in];
        for (int32 c = 0; c < bus.numChannels; c++) {
            if (c < p->nin)
                std::copy_n(in + (size_t)c * kBlock, kBlock, bus.channelBuffers32[c]);
            else
                std::fill_n(bus.channelBuffers32[c], kBlock, 0.0f);
        }
        bus.silenceFlags = 0;
    }
    for (int32 b = 0; b < p->data.numOutputs; b++)
        p->data.outputs[b].silenceFlags = 0;
    p->out_changes.clearQueue();
    p->out_events.clear();

    p->processor->process(p->data);

    p->in_events.clear();
    std::fill_n(out, (size_t)p->nout * kBlock, 0.0f);
    if (p->main_out >= 0) {
        AudioBusBuffers &bus = p->data.outputs[p->main_out];
        for (int32 c = 0; c < bus.numChannels && c < p->nout; c++)
            if (c >= 64 || !(bus.silenceFlags & (uint64(1) << c)))
                std::copy_n(bus.channelBuffers32[c], kBlock, out + (size_t)c * kBlock);
    }
    p->context.projectTimeSamples += kBlock;
    p->context.continousTimeSamples += kBlock;
    p->context.projectTimeMusic =
        (double)p->context.projectTimeSamples / p->context.sampleRate * kTempo / 60.0;
    p->context.barPositionMusic = floor(p->context.projectTimeMusic / 4.0) * 4.0;

    /* the processor's own changes: the last value of each, to the controller too */
    int32 n = p->out_changes.getParameterCount();
    for (int32 i = 0; i < n; i++) {
        IParamValueQueue *q = p->out_changes.getParameterData(i);
        int32 points = q ? q->getPointCount() : 0;
        int32 offset;
        ParamValue v;
        if (points <= 0 || q->getPoint(points - 1, offset, v) != kResultOk)
            continue;
        if (p->controller)
            p->controller->setParamNormalized(q->getParameterId(), v);
        changed.push_back({q->getParameterId(), v});
    }
}
