/* A VST3 plug-in of the engine's tests, for what the SDK's samples do not do: it passes
   its stereo input through; "Crash" set to 1 crashes it inside its process call (a bad
   memory write); "Latency" (0 to 1000 samples) is the latency it reports; whatever
   "Ping" is set to it writes back to the read-only "Echo" itself, as an output
   parameter change. Its ids lie above 2^24, where a 32-bit float is no longer exact.
   A second class, "zv Fail", refuses to be initialized. */
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "public.sdk/source/main/pluginfactory.h"
#include "public.sdk/source/vst/vstaudioeffect.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace zvtest {

using namespace Steinberg;
using namespace Steinberg::Vst;

enum : ParamID {
    kCrash = 1651532147, /* 'bhks': above 2^24 */
    kLatency = 1684960615,
    kPing = 1885957735,
    kEcho = 1701013615,
};
constexpr double kMaxLatency = 1000; /* samples */

/* A block's last value of a parameter, or -1 when the block brings none. */
static ParamValue last_value(IParameterChanges *changes, ParamID id)
{
    int32 n = changes ? changes->getParameterCount() : 0;
    for (int32 i = 0; i < n; i++) {
        IParamValueQueue *q = changes->getParameterData(i);
        int32 points = q ? q->getPointCount() : 0, offset;
        ParamValue v;
        if (points > 0 && q->getParameterId() == id &&
            q->getPoint(points - 1, offset, v) == kResultOk)
            return v;
    }
    return -1;
}

static const FUID kTestUID(0x7a76a7e1, 0x5e5a4c0b, 0x9d3f1c2e, 0x00000001);
static const FUID kFailUID(0x7a76a7e1, 0x5e5a4c0b, 0x9d3f1c2e, 0x00000002);
static const FUID kControllerUID(0x7a76a7e1, 0x5e5a4c0b, 0x9d3f1c2e, 0x00000003);

/* The parameters, declared by the controller; the processor keeps no state. */
class test_controller : public EditController {
  public:
    static FUnknown *create(void *) { return (IEditController *)new test_controller; }

    tresult PLUGIN_API initialize(FUnknown *context) override
    {
        tresult r = EditController::initialize(context);
        if (r != kResultOk)
            return r;
        parameters.addParameter(STR16("Crash"), nullptr, 1, 0, ParameterInfo::kCanAutomate, kCrash);
        parameters.addParameter(new RangeParameter(STR16("Latency"), kLatency, STR16("samples"), 0,
                                                   kMaxLatency, 0, 0, ParameterInfo::kCanAutomate));
        parameters.addParameter(STR16("Ping"), nullptr, 0, 0, ParameterInfo::kCanAutomate, kPing);
        parameters.addParameter(STR16("Echo"), nullptr, 0, 0, ParameterInfo::kIsReadOnly, kEcho);
        return kResultOk;
    }
};

class test_plug : public AudioEffect {
  public:
    test_plug() { setControllerClass(kControllerUID); }
    static FUnknown *create(void *) { return (IAudioProcessor *)new test_plug; }

    tresult PLUGIN_API initialize(FUnknown *context) override
    {
        tresult r = AudioEffect::initialize(context);
        if (r != kResultOk)
            return r;
        addAudioInput(STR16("In"), SpeakerArr::kStereo);
        addAudioOutput(STR16("Out"), SpeakerArr::kStereo);
        return kResultOk;
    }

    tresult PLUGIN_API setBusArrangements(SpeakerArrangement *ins, int32 nin,
                                          SpeakerArrangement *outs, int32 nout) override
    {
        /* stereo only: a refusal the engine must name */
        if (nin != 1 || nout != 1 || ins[0] != SpeakerArr::kStereo ||
            outs[0] != SpeakerArr::kStereo)
            return kResultFalse;
        return AudioEffect::setBusArrangements(ins, nin, outs, nout);
    }

    uint32 PLUGIN_API getLatencySamples() override { return latency; }

    tresult PLUGIN_API process(ProcessData &data) override
    {
        if (last_value(data.inputParameterChanges, kCrash) > 0.5) {
            volatile int *nowhere = nullptr;
            *nowhere = 1; /* the crash the host must survive */
        }
        ParamValue l = last_value(data.inputParameterChanges, kLatency);
        if (l >= 0)
            latency = (uint32)(l * kMaxLatency + 0.5);
        ParamValue ping = last_value(data.inputParameterChanges, kPing);
        if (ping >= 0 && data.outputParameterChanges) {
            int32 index;
            if (IParamValueQueue *q = data.outputParameterChanges->addParameterData(kEcho, index))
                q->addPoint(0, ping, index);
        }
        if (data.numInputs < 1 || data.numOutputs < 1)
            return kResultOk;
        for (int32 c = 0; c < data.outputs[0].numChannels; c++) {
            float *out = data.outputs[0].channelBuffers32[c];
            const float *in =
                c < data.inputs[0].numChannels ? data.inputs[0].channelBuffers32[c] : nullptr;
            for (int32 i = 0; i < data.numSamples; i++)
                out[i] = in ? in[i] : 0.0f;
        }
        data.outputs[0].silenceFlags = 0;
        return kResultOk;
    }

  private:
    uint32 latency = 0;
};

class fail_plug : public test_plug {
  public:
    static FUnknown *create(void *) { return (IAudioProcessor *)new fail_plug; }
    tresult PLUGIN_API initialize(FUnknown *) override { return kResultFalse; }
};

} // namespace zvtest

BEGIN_FACTORY_DEF("zv~ tests", "", "")
DEF_CLASS2(INLINE_UID_FROM_FUID(zvtest::kTestUID), PClassInfo::kManyInstances, kVstAudioEffectClass,
           "zv Test", 0, "Fx", "1.0.0", kVstVersionString, zvtest::test_plug::create)
DEF_CLASS2(INLINE_UID_FROM_FUID(zvtest::kFailUID), PClassInfo::kManyInstances, kVstAudioEffectClass,
           "zv Fail", 0, "Fx", "1.0.0", kVstVersionString, zvtest::fail_plug::create)
DEF_CLASS2(INLINE_UID_FROM_FUID(zvtest::kControllerUID), PClassInfo::kManyInstances,
           kVstComponentControllerClass, "zv Test Controller", 0, "", "1.0.0", kVstVersionString,
           zvtest::test_controller::create)
END_FACTORY
