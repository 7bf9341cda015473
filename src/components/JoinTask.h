#pragma once
// The joining task that the window and the command line run: the joiner's sound format,
// the check of the picture size and the option string, in one place, so that the same
// files and settings give the same job wherever it is started.
#include <string>

#include "components/FFJoin.h"
#include "components/JoinPresets.h"

namespace vexmo {

// The rate of the joined pictures: that of the first file with pictures, 30 fps when it
// tells none.
AVRational JoinedFrameRate(const TCustomJoiner& AJoiner);

// The pixel format the video encoder of AOutputOptions for AOutput (its "-c:v", else the
// container's own) is given: the "-pix_fmt" of the options, else the first file's, when
// the encoder takes it, otherwise the encoder's format that loses least of it.  None when
// the encoder is unknown or copies.
AVPixelFormat JoinedPixelFormat(const TCustomJoiner& AJoiner, const std::string& AOutputOptions,
                                const std::string& AOutput);

// Gives AJoiner, which holds its files and is not prepared yet, the formats the encoders
// of AOutputOptions for AOutput are given, so that each picture and each sound block is
// converted once, in the joiner, and reaches the encoder as it is: the pixel format
// (JoinedPixelFormat; the size is the caller's), and the sound's rate and channel count:
// those AOutputOptions set ("-ar", "-ac"), otherwise the highest among the files (so that
// no file's sound is reduced to a poorer first file's) or, when the sound encoder does not
// take that, the nearest it does; the sample format is the options' "-sample_fmt", else
// 16-bit, or the nearest of the encoder's formats (its planar twin, else its first), as
// the joined input carries it (TCustomJoiner::CarriedSampleFormat: floating-point planar
// sound comes interleaved, for the engine to lay out).
void SetJoinedFormats(TCustomJoiner& AJoiner, const std::string& AOutputOptions, const std::string& AOutput);

// Why pictures of APicture's size cannot be encoded with AOutputOptions into AOutput;
// empty when they can.  A size no picture buffer can hold is refused, and so is one the
// video encoder (the "-c:v" of the options, else the container's own) does not open
// with; encoders of outside libraries are not tried, their opening alone can take much
// memory.  The libraries' own complaints go to the log: a caller that reports the
// refusal itself silences the log meanwhile.
std::string JoinSizeRefusal(TJoinPicture APicture, const std::string& AOutputOptions, const std::string& AOutput);

// The task's option string: the joiner as its input, the pictures at APicture's size
// (none: the joiner's) brought to the rate of ASettings (else the joined rate), then
// AOutputOptions and AOutput (a name the libraries take as a file).  Pictures of files at
// other rates are taken at the nearest time of the joined rate (the fps filter); the
// output's own rate keeping would hold them up to two frames late behind their sound.
// An output option that sets the picture filter replaces this one.
std::string JoinTaskOptions(const TCustomJoiner& AJoiner, const TJoinSettings& ASettings, TJoinPicture APicture,
                            const std::string& AOutputOptions, bool AOverwrite, const std::string& AOutput);

} // namespace vexmo
