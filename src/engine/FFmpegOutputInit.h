#pragma once
// One-time set-up of an output stream on the conversion thread: a copied stream takes
// its parameters from its input at the start of the run; an encoded stream opens its
// encoder once its parameters are known.  Then the muxer learns that the stream is ready.
#include "engine/EngineRecords.h"

namespace vexmo {

class TCustomFFmpeg;

// Sets AOst up once (nothing when it is initialised).  0 or a negative code, with
// "Error initializing output stream: ..." in LastErrMsg; raised when AFatal.
int EnsureOutputStreamReady(TCustomFFmpeg& AEngine, TOutputStream* AOst, AVFrame* AFrame, bool AFatal);
int PrepareOutputStream(TCustomFFmpeg& AEngine, TOutputStream* AOst, AVFrame* AFrame);
// Codec parameters, rates, time base and side data of a copied stream from its input;
// refuses the hooks and previews that need decoded frames.
int PrepareStreamCopy(TCustomFFmpeg& AEngine, TOutputStream* AOst);
// Adds the side data of ASrc (the display matrix among it) to ADst.  0 or AVERROR(ENOMEM).
int CopyStreamSideData(AVStream* ADst, const AVStream* ASrc);
// The "encoder" tag of an encoded stream.
void SetEncoderTag(TCustomFFmpeg& AEngine, TOutputStream* AOst);

// ---- encoding stages ----

// Encoder settings from the filter output and the first frame.
int PrepareEncoderParameters(TCustomFFmpeg& AEngine, TOutputStream* AOst, AVFrame* AFrame);
// Opens the encoder with the stream's options and gives the muxer stream its parameters
// and side data.  0, or a negative code with the reason in LastErrMsg.
int OpenEncoder(TCustomFFmpeg& AEngine, TOutputStream* AOst);

} // namespace vexmo
