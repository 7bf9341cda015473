#pragma once
// Named output settings of a joining job ("classic", "same", "720p", ...), the
// shorthands that change one setting of them, and what they make of a join: the
// picture size, the output options, a description, and the refusal of an output whose
// container cannot hold the chosen codecs.
#include <string>
#include <vector>

#include "runtime/FFHeaders.h"

namespace vexmo {

class TCustomJoiner;

// How the joined picture size is chosen.
enum class TJoinSizeRule {
    Fixed,   // Width x Height
    First,   // the first file with pictures
    Height,  // Height lines, the width from the first file's aspect
};

struct TJoinSettings {
    std::string Preset;
    std::string Purpose;      // one line on what the preset is for
    bool Copy = false;        // the files' own packets, nothing encoded
    TJoinSizeRule SizeRule = TJoinSizeRule::Fixed;
    int Width = 0, Height = 0;
    AVRational Rate{0, 1};    // {0, 1}: the first file's rate
    std::string VideoCodec;   // encoder name
    int Quality = -1;         // on the encoder's constant-quality scale; -1: VideoBitrate
    std::string VideoBitrate; // "320k"; empty: the encoder's default
    std::string AudioCodec;   // empty: no sound
    std::string AudioBitrate;
    int SampleRate = 0;       // 0: the joined sound's rate (the highest of the files')
    std::string Extension;    // the container when no output name is given
    // Codecs named by the user: kept or refused for a container, never replaced.
    bool VideoCodecChosen = false, AudioCodecChosen = false;
};

// The presets, "classic" (the window's job) first.
const std::vector<TJoinSettings>& JoinPresets();
// The preset named AName; false when there is none.
bool FindJoinPreset(const std::string& AName, TJoinSettings& ASettings);
// The text of "vexmo join --presets": each preset with what it sets, and the
// quality scales of the encoders.
std::string JoinPresetsText();

// The shorthands change one setting and return "" or the reason the value is refused.
std::string SetJoinSize(TJoinSettings& ASettings, const std::string& AValue);        // WxH|first
std::string SetJoinRate(TJoinSettings& ASettings, const std::string& AValue);        // N, N/M|first
std::string SetJoinVideoCodec(TJoinSettings& ASettings, const std::string& AValue);
std::string SetJoinQuality(TJoinSettings& ASettings, const std::string& AValue);
std::string SetJoinAudioCodec(TJoinSettings& ASettings, const std::string& AValue);
std::string SetJoinAudioBitrate(TJoinSettings& ASettings, const std::string& AValue);

struct TJoinPicture {
    int Width = 0, Height = 0;
};
// The joined picture size for a first picture of AFirstWidth x AFirstHeight (0 x 0 when
// no file has pictures); even, as the 4:2:0 encoders need.
TJoinPicture JoinedPictureSize(const TJoinSettings& ASettings, int AFirstWidth, int AFirstHeight);
// The size of the first file with pictures in AJoiner, 0 x 0 when none has.
TJoinPicture FirstPictureSize(const TCustomJoiner& AJoiner);

// The output options of the settings (codecs, quality or bit rates, sample rate);
// ASoundOnly leaves the pictures out.
std::string JoinOutputOptions(const TJoinSettings& ASettings, bool ASoundOnly);

// Whether the container chosen by AOutput's name holds sound only (".mka", ".m4a", ...).
bool SoundOnlyOutput(const std::string& AOutput);

// The settings' codecs made to fit the container AOutput's name chooses, where the user
// left them to the preset: a container that takes only some codecs (wav, ogg, mp3, flac,
// gif, ...) gets the first of them the libraries have, one that holds no sound gets none.
// The notes tell what the output leaves out.
std::vector<std::string> FitJoinCodecs(TJoinSettings& ASettings, const std::string& AOutput);

// Why the settings cannot write AOutput: an encoder missing from the libraries, a
// container unknown for the name, or a codec the container cannot hold (with a preset
// that fits); "" when they can.  AVideo / AAudio: the join has pictures / sound.
std::string JoinOutputRefusal(const TJoinSettings& ASettings, const std::string& AOutput, bool AVideo, bool AAudio);

// Why AOutput cannot hold a chapter per file of AJoiner ("" when it can): a file's
// duration is unknown, or the container is not mp4, mov or Matroska.
std::string JoinChaptersRefusal(const TCustomJoiner& AJoiner, const std::string& AOutput);

// The settings as lines for a report: preset, picture size and rate, codecs.
std::vector<std::string> JoinSettingsLines(const TJoinSettings& ASettings, TJoinPicture APicture,
                                           AVRational AJoinedRate, bool ASoundOnly);

} // namespace vexmo
