#include "ConvertCommand.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include "engine/CustomFFmpeg.h"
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

// Lines as the terminal wants them: line feeds only, one line feed at the end.
std::string TerminalText(const std::string& AMsg) {
    std::string text;
    text.reserve(AMsg.size() + 1);
    for (size_t i = 0; i < AMsg.size(); ++i) {
        if (AMsg[i] == '\r' && i + 1 < AMsg.size() && AMsg[i + 1] == '\n') continue;
        text += AMsg[i];
    }
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

// The banner a task logs; set before the task's options are parsed.
std::string& BannerText() {
    static std::string text;
    return text;
}

// Plain lines (listings, help) are the command's output; the banner and every other line
// are log and go to stderr, so that an output written to stdout carries only its media.
void PrintLogLine(TObject* Sender, int, TLogLevel ALevel, const std::string& AMsg) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const std::string text = TerminalText(AMsg);
    const bool information = !Sender && ALevel == llQuiet && text != TerminalText(BannerText());
    FILE* out = information ? stdout : stderr;
    std::fputs(text.c_str(), out);
    std::fflush(out);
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
    AUsageError = false;
    if (!AArgs.empty() && AArgs[0] == "--options") {
        if (AArgs.size() != 2) {
            AUsageError = true;
            return "";
        }
        return AArgs[1];
    }
    return QuoteArguments(AArgs);
}

// Ctrl-C and SIGTERM: the first one asks the task to stop (its outputs are still closed
// properly); a second Ctrl-C ends the program at once.  The handler only notes the signal.
std::atomic<int> ReceivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int ASignal) {
    if (ReceivedSignal.exchange(ASignal) != 0 && ASignal == SIGINT) _exit(128 + SIGINT);
}

class TStopSignals {
public:
    TStopSignals() {
        ReceivedSignal = 0;
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &FOldInt);
        sigaction(SIGTERM, &action, &FOldTerm);
        // A reader that goes away makes the output's writes fail instead of killing us.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &FOldPipe);
    }
    ~TStopSignals() {
        sigaction(SIGINT, &FOldInt, nullptr);
        sigaction(SIGTERM, &FOldTerm, nullptr);
        sigaction(SIGPIPE, &FOldPipe, nullptr);
    }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    struct sigaction FOldInt = {}, FOldTerm = {}, FOldPipe = {};
};

constexpr int PumpSliceMs = 20;

// Runs the configured task on its conversion thread while this (main) thread serves the
// calls handed to it and watches for stop signals.  The exit status.
int RunTask(TCustomFFmpeg& AEngine) {
    TStopSignals signals;
    TEvent ended(true, false);
    AEngine.OnTerminate = [&ended](TObject*) { ended.SetEvent(); };
    AEngine.StartConvert(true);
    bool stopRequested = false;
    while (!ended.WaitFor(PumpSliceMs)) {
        ProcessPendingMessages();
        if (ReceivedSignal.load() && !stopRequested) {
            stopRequested = true;
            AEngine.Stop(false);
        }
    }
    AEngine.Stop(true);
    const int signal = ReceivedSignal.load();
    if (signal) return 128 + signal;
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
    BannerText() = JoinLines(BannerLines(BANNER_INDENT | BANNER_SHOW_CONFIG | BANNER_SHOW_VERSION));
    TConsoleLog console;
    try {
        TCustomFFmpeg engine;
        const int ret = engine.ParseOptions(options);
        if (ret == TCustomFFmpeg::ParseExitCode) return 0;
        if (ret < 0) {
            std::fputs(TerminalText(engine.LastErrMsg()).c_str(), stderr);
            return 1;
        }
        return RunTask(engine);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexmo convert: %s\n", e.what());
        return 1;
    }
}

} // namespace vexmo::cli
