#include "ConvertCommand.h"
#include "ShownErrors.h"
#include "StandardOutput.h"
#include "StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "options/HelpOutput.h"
#include "options/InfoOutput.h"
#include "runtime/FFLoader.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"
#include "runtime/Event.h"

namespace vexmo::cli {

namespace {

// One argument quoted for the tokenizer: backslashes are literal except before a quote,
// where each one is doubled, and a quote is written as backslash-quote.
std::string QuoteArgument(const std::string& AArg) {
    if (!AArg.empty() && AArg.find_first_of(" \t\"") == std::string::npos) return AArg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : AArg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The banner a task logs; set before the task's options are parsed.
std::string& BannerText() {
    static std::string text;
    return text;
}

// Everything the command writes to its standard streams, one writer at a time.
struct TConsoleState {
    std::mutex lock;
    bool terminal = false;       // stderr is a terminal: the progress line is redrawn in place
    size_t progressWidth = 0;    // length of the progress line on screen, 0 when none
    TShownErrors shown;          // warning, error and fatal lines shown on stderr
};

TConsoleState& Console() {
    static TConsoleState state;
    return state;
}

// Ends a progress line left on the terminal before other text goes out.
void EndProgressLine(TConsoleState& AState) {
    if (!AState.progressWidth) return;
    std::fputc('\n', stderr);
    AState.progressWidth = 0;
}

// Plain lines (listings, help) are the command's output; the banner and every other line
// are log and go to stderr, so that an output written to stdout carries only its media.
void PrintLogLine(TObject* Sender, int, TLogLevel ALevel, const std::string& AMsg) {
    TConsoleState& console = Console();
    std::lock_guard<std::mutex> guard(console.lock);
    EndProgressLine(console);
    const std::string text = TerminalText(AMsg);
    const bool information = !Sender && ALevel == llQuiet && text != TerminalText(BannerText());
    if (information) {
        WriteStandardOutput(text);
        return;
    }
    // A task's fatal message is logged once more at the quiet level, so that it shows
    // whatever the log level; once is enough when it has been shown already.
    if (Sender && ALevel == llQuiet && console.shown.IsQuietRepeat(AMsg)) return;
    // A warning can carry the task's error text too (a task without files), and so can
    // the fatal message a task logs at the quiet level.
    if (ALevel == llError || ALevel == llFatal || ALevel == llWarning || (Sender && ALevel == llQuiet))
        console.shown.Add(text);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// The lines of a task's error text that its log has not shown already, so that each
// error reaches the user once whatever the log level lets through.
std::string ErrorLinesNotShown(const std::string& AErrorText) {
    TConsoleState& console = Console();
    std::lock_guard<std::mutex> guard(console.lock);
    return console.shown.LinesNotShown(AErrorText);
}

// The progress line on stderr: on a terminal it overwrites the previous one ("\r", the
// rest of a longer previous line blanked) and gets its line end with the last report;
// elsewhere (a file, a pipe) every report is a line of its own.
void PrintProgressLine(const std::string& ALine, bool AIsLast) {
    TConsoleState& console = Console();
    std::lock_guard<std::mutex> guard(console.lock);
    if (!console.terminal) {
        std::fputs((ALine + "\n").c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    std::string text = "\r" + ALine;
    if (ALine.size() < console.progressWidth) text.append(console.progressWidth - ALine.size(), ' ');
    console.progressWidth = std::max(ALine.size(), size_t{1});
    std::fputs(text.c_str(), stderr);
    if (AIsLast) EndProgressLine(console);
    std::fflush(stderr);
}

// Log lines are delivered at once on the writing thread: the program has no event loop
// and must not exit before its lines are out.
class TConsoleLog {
public:
    TConsoleLog() {
        TFFLogWorker& log = FFLogger();
        log.SetTriggerEventInMainThread(false);
        log.SetSynchronous(true);
        log.SetLogWithTime(false);
        log.SetLogWithThreadID(false);
        FInstallation = log.SetOnLog(PrintLogLine);
    }
    ~TConsoleLog() { FFLogger().ResetOnLog(FInstallation); }
    TConsoleLog(const TConsoleLog&) = delete;
    TConsoleLog& operator=(const TConsoleLog&) = delete;

private:
    uint64_t FInstallation;
};

std::string OptionString(const std::vector<std::string>& AArgs, bool& AUsageError) {
    AUsageError = AArgs.empty();
    if (!AArgs.empty() && AArgs[0] == "--options") {
        if (AArgs.size() != 2) {
            AUsageError = true;
            return "";
        }
        return AArgs[1];
    }
    return QuoteArguments(AArgs);
}


// Runs the configured task on its conversion thread while this (main) thread serves the
// calls handed to it and the stop signals.  The exit status.
int RunTask(TCustomFFmpeg& AEngine) {
    TStopSignals signals([&AEngine] { AEngine.Stop(false); });
    TEvent ended(true, false);
    AEngine.OnTerminate = [&ended](TObject*) { ended.SetEvent(); };
    // The line is information: below the info level only an explicit -stats shows it.
    AEngine.OnProgressLine = [&AEngine](const std::string& ALine, bool AIsLast) {
        if (FFLogger().Dropped(llInfo) && AEngine.Fprint_stats != 1) return;
        PrintProgressLine(ALine, AIsLast);
    };
    AEngine.StartConvert(true);
    WaitServingMainThread(ended);
    AEngine.Stop(true);
    const int signal = ReceivedStopSignal();
    if (signal) return 128 + signal;
    // The reason of a failed run, unless its log line got through the log level.
    if (AEngine.FatalException()) std::fputs(ErrorLinesNotShown(AEngine.FatalMessage()).c_str(), stderr);
    if (AEngine.FatalException() || !AEngine.Finished()) return 1;
    return 0;
}

} // namespace

std::string QuoteArguments(const std::vector<std::string>& AArgs) {
    std::string text;
    for (const std::string& arg : AArgs) {
        if (!text.empty()) text += ' ';
        text += QuoteArgument(arg);
    }
    return text;
}

int RunConvertCommand(const std::vector<std::string>& AArgs) {
    bool usageError = false;
    const std::string options = OptionString(AArgs, usageError);
    if (usageError) {
        std::fputs("Usage: vexmo convert ARG...\n       vexmo convert --options \"TEXT\"\n", stderr);
        return 2;
    }
    if (!FFLoader().Load(EngineLibraries)) {
        std::fprintf(stderr, "vexmo convert: %s\n", FFLoader().LastErrMsg().c_str());
        return 1;
    }
    InitMainThread();
    SetTaskUsageProgram("vexmo convert");
    Console().terminal = isatty(STDERR_FILENO) != 0;
    BannerText() = JoinLines(BannerLines(BANNER_INDENT | BANNER_SHOW_CONFIG | BANNER_SHOW_VERSION));
    TConsoleLog console;
    try {
        TCustomFFmpeg engine;
        const int ret = engine.ParseOptions(options);
        if (ret == TCustomFFmpeg::ParseExitCode) return FinishStandardOutput("convert", 0);
        if (ret < 0) {
            std::fputs(ErrorLinesNotShown(engine.LastErrMsg()).c_str(), stderr);
            return FinishStandardOutput("convert", 1);
        }
        return FinishStandardOutput("convert", RunTask(engine));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexmo convert: %s\n", e.what());
        return 1;
    }
}

} // namespace vexmo::cli
