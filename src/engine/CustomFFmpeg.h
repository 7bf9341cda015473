#pragma once
// One engine instance: one task.  It owns its option table and parses the task's option
// string (ParseOptions), which applies the options and opens the task's files.  The
// conversion thread and its control are added by the run units on top of this class.
#include <memory>
#include <string>

#include "engine/BaseFFmpeg.h"

namespace vexmo {

class TFormatConverter;

class TCustomFFmpeg : public TBaseFFmpeg {
public:
    // The engine's libraries must be loaded (assertion otherwise).
    TCustomFFmpeg();
    ~TCustomFFmpeg() override;

    std::string ClassName() const override { return "TCustomFFmpeg"; }

    // Applies the task's option string: the options are split and applied, the inputs and
    // outputs opened.  0, or a negative code with the reason in LastErrMsg.  An option
    // string whose information option (-h, -version, -codecs, ...) ended the parse
    // returns ParseExitCode with an empty LastErrMsg.
    int ParseOptions(const std::string& AText);
    static constexpr int ParseExitCode = -1414092869;

    int GetVideoHookBitsPixel() const override;
    void SetVideoHookBitsPixel(int AValue) override;

protected:
    // Releases the task's files and graphs; safe to repeat.
    void ReleaseFiles();

    std::unique_ptr<TFormatConverter> FInputVideoHook;
    std::unique_ptr<TFormatConverter> FOutputVideoHook;

private:
    int ParseArguments(int argc, char** argv, std::string& AMessage);
};

} // namespace vexmo
