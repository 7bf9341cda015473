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

// Handler of -apre/-vpre/-spre/-fpre: applies the lines of the option preset (of the
// stream type's codec) to the TFileOptions record ARec.  0 or a negative code.
int OptPreset(void* ARec, const char* AOpt, const char* AArg);

} // namespace vexmo
