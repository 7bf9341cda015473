#pragma once
// Hardware devices of an engine: created by -init_hw_device, -qsv_device or on demand by
// -hwaccel, chosen for decoders, encoders and filter graphs, released when the engine's
// run ends.
//
// Each engine keeps its own device list (TBaseFFmpeg::Fhw_devices): engines that run at
// the same time neither race on one list nor free each other's devices when they end.
// A device stays alive while a codec context or filter holds a reference to it.
#include "engine/EngineRecords.h"

namespace vexmo {

class TBaseFFmpeg;

// The device of AType when exactly one exists in the engine's list, else nullptr.
THWDevice* FindHWDeviceByType(TBaseFFmpeg& AEngine, AVHWDeviceType AType);
// The first device named AName, or nullptr.
THWDevice* FindHWDeviceByName(TBaseFFmpeg& AEngine, const char* AName);
// The type's name followed by the smallest number 0..999 not yet used ("opencl0").
TAvStringPtr MakeHWDeviceName(TBaseFFmpeg& AEngine, AVHWDeviceType AType);

// Creates a device from "type[=name][:device[,key=value...]]", "type[=name]@source" or
// "type[=name][,key=value...]"; 0 and the device in ADevice (may be nullptr), or a
// negative code after logging the reason.
int CreateHWDeviceFromSpec(TBaseFFmpeg& AEngine, const char* ASpec, THWDevice** ADevice);
// Creates a device of AType with a generated name from ADeviceText (may be nullptr).
int CreateHWDeviceOfType(TBaseFFmpeg& AEngine, AVHWDeviceType AType, const char* ADeviceText,
                         THWDevice** ADevice);
// Releases every device of the engine (references held elsewhere keep theirs alive).
void FreeAllHWDevices(TBaseFFmpeg& AEngine);

// The first device of the list usable by ACodec through a device context, or nullptr.
THWDevice* FindHWDeviceForCodec(TBaseFFmpeg& AEngine, const AVCodec* ACodec);

// Gives the stream's decoder context the device that -hwaccel / -hwaccel_device ask for.
int SetupDecoderHWDevice(TBaseFFmpeg& AEngine, TInputStream* AIst);
// Gives an encoder the frames context of its filter output or a device of its type.
int SetupEncoderHWDevice(TBaseFFmpeg& AEngine, TOutputStream* AOst);
// Gives every filter of AGraph the engine's filter device (-filter_hw_device, or the last
// device created when there is one).
int SetupFilterHWDevice(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph);

// Installs RetrieveHWFrame as the stream's hardware frame retrieval.
int InstallHWFrameRetrieval(TInputStream* AIst);
// Moves a decoded hardware frame into an ordinary frame of the stream's
// -hwaccel_output_format; the decoder context's opaque value is the input stream.
int RetrieveHWFrame(AVCodecContext* ADecoder, AVFrame* AFrame);

} // namespace vexmo
