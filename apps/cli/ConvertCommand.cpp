#include "ConvertCommand.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "engine/CustomFFmpeg.h"
#include "runtime/FFLoader.h"
#include "runtime/LogWorker.h"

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

// Plain lines (listings, help, banner) are the command's output; the rest is log.
void PrintLogLine(TObject* Sender, int, TLogLevel ALevel, const std::string& AMsg) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    FILE* out = (!Sender && ALevel == llQuiet) ? stdout : stderr;
    std::fputs(TerminalText(AMsg).c_str(), out);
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
    TConsoleLog console;
    try {
        TCustomFFmpeg engine;
        const int ret = engine.ParseOptions(options);
        if (ret == TCustomFFmpeg::ParseExitCode) return 0;
        if (ret < 0) {
            std::fputs(TerminalText(engine.LastErrMsg()).c_str(), stderr);
            return 1;
        }
        std::fputs("Running a task is not available yet: the options were applied and the "
                   "files opened, but nothing was converted.\n",
                   stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexmo convert: %s\n", e.what());
        return 1;
    }
}

} // namespace vexmo::cli
