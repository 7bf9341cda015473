#pragma once
// Preset files: option presets (".ffpreset", -apre/-vpre/-spre/-fpre) and encoder presets
// (".avpreset", -pre), looked up in the data folders named by the environment, the home
// folder and the program's folder.
#include <cstdio>
#include <string>

namespace vexmo {

// Opens the option preset APreset for reading.  With AIsPath APreset is the file name;
// otherwise FFMPEG_DATADIR, $HOME/.ffmpeg and <program folder>ffpresets are searched for
// "<preset>.ffpreset", then "<codec>-<preset>.ffpreset" when ACodecName is given.  The
// name of the file found goes to AFileName.  nullptr when none opens.
FILE* FindPresetFile(std::string& AFileName, const char* APreset, bool AIsPath,
                     const char* ACodecName);
// Opens the encoder preset APreset: AVCONV_DATADIR, $HOME/.avconv and the program's
// folder are searched for "<codec>-<preset>.avpreset" (when ACodecName is given), then
// "<preset>.avpreset".  nullptr when none opens.
FILE* OpenEncoderPresetFile(std::string& AFileName, const char* APreset, const char* ACodecName);

} // namespace vexmo
