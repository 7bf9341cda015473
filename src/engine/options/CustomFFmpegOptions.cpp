// The option side of an engine instance: its option table is filled when the instance
// is made, and ParseOptions applies a task's option string to it.
#include "engine/AudioPreview.h"
#include "engine/CustomFFmpeg.h"

#include "engine/FileOptions.h"
#include "engine/ParseFlow.h"
#include "engine/RunCalls.h"
#include "engine/options/EngineOptionHandlers.h"
#include "options/CmdUtils.h"
#include "options/HelpOutput.h"
#include "options/InfoOutput.h"
#include "options/OptionTokenizer.h"
#include "preview/FormatConverter.h"
#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "runtime/TextUtils.h"

namespace vexmo {

TCustomFFmpeg::TCustomFFmpeg()
    : FRunCalls(std::make_unique<TRunCalls>()),
      FInputVideoHook(std::make_unique<TFormatConverter>()),
      FOutputVideoHook(std::make_unique<TFormatConverter>()),
      FAudioPreview(std::make_unique<TAudioPreview>(*this)) {
    VX_ASSERT(HoldsLibraries());
    FillOptionTable(*this);
}

int TCustomFFmpeg::ParseOptions(const std::string& AText) {
    FCmdOptions = AText;
    FCmdLineBuf.reset();
    std::string message;
    int result = TokenizeOptionString(AText, FCmdLineBuf, [&](int argc, char** argv) {
        try {
            return ParseArguments(argc, argv, message);
        } catch (const FFmpegException& e) {
            // Its message was logged when it was raised; it becomes the error text unless
            // the engine raised it and keeps it already.
            if (FLastErrMsg.empty()) FLastErrMsg = e.what();
            return -1;
        } catch (const std::exception& e) {
            message = e.what();
            FFLogger().Log(this, llFatal, message);
            return -1;
        }
    });
    FFLogger().FlushRepeats();
    if (!message.empty()) FLastErrMsg = FLastErrMsg.empty() ? message : FLastErrMsg + "\r\n" + message;
    return result;
}

int TCustomFFmpeg::ParseArguments(int argc, char** argv, std::string& AMessage) {
    LastOptionError.clear();
    FLastErrMsg.clear();
    {
        TFileOptionsScope rec(*this);
        PreParseLogOptions(&rec.Rec(), argc, argv, OptionTable());
        LogBanner(argc, argv, OptionTable());
    }
    FFLogger().SetLogFlags(av::util.av_log_get_flags());
    FFLogger().SetLogLevel(LogLevelOf(av::util.av_log_get_level()));
    // Logged at the level the text sets (-loglevel error keeps it out).  The text may
    // carry file names and tags from outside: shown with its control characters escaped,
    // so that it cannot drive the terminal or fake a log line.
    FFLogger().Log(this, llInfo, "ParseOptions: " + EscapeControlCharacters(FCmdOptions));

    int ret = ParseAndOpen(*this, argc, argv);
    if (ret == ParseExitCode) return ret;
    if (ret < 0) {
        if (!LastOptionError.empty()) {
            AMessage = LastOptionError;
        } else if (FLastErrMsg.empty()) {  // else the refusal was reported with its reason
            AMessage = ErrorText(ret);
            FFLogger().Log(this, llError, AMessage);
        }
        return ret;
    }
    if (Fnb_output_files == 0 && Fnb_input_files == 0) {
        FFLogger().Log(TaskUsageText());
        AMessage = "Please refer to the demos and/or Docs/GettingStarted/Encoder.txt";
        FFLogger().Log(this, llWarning, AMessage);
        return -1;
    }
    if (Fnb_output_files == 0) {
        AMessage = "At least one output file must be specified";
        FFLogger().Log(this, llFatal, AMessage);
        return -1;
    }
    return ret;
}

} // namespace vexmo
