#include "JoinCommand.h"
#include "StandardOutput.h"
#include "ShownErrors.h"
#include "StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "JoinReport.h"
#include "JoinSummary.h"
#include "components/FFEncode.h"
#include "components/FFJoin.h"
#include "components/JoinerCopy.h"
#include "components/JoinNames.h"
#include "components/JoinPresets.h"
#include "components/JoinTask.h"
#include "options/LibraryLog.h"
#include "options/OptionTokenizer.h"
#include "runtime/Event.h"
#include "runtime/FFLoader.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"
#include "runtime/SizeTimeUtils.h"
#include "runtime/TextUtils.h"

namespace vexmo::cli {

namespace {

constexpr const char* UsageText =
    "Usage: vexmo join [OPTION...] FILE [--from TIME] [--to TIME]...\n"
    "       vexmo join --presets\n"
    "The files joined in order, with continuous time, into one output file.\n"
    "  --from TIME, --to TIME  after a file: join only that part of it; TIME as seconds,\n"
    "                         m:ss or h:mm:ss.ms (the copy mode starts at the key frame\n"
    "                         at or before --from)\n"
    "  -o OUTPUT              the output file; its extension chooses the container\n"
    "                         (default: a name made from the files, the preset's extension)\n"
    "  -y                     overwrite OUTPUT if it exists\n"
    "  --mode encode|copy|auto  encode (default), copy the files' packets, or copy when\n"
    "                         the files allow it and encode otherwise\n"
    "  --preset NAME          the output settings (default classic); --presets lists them\n"
    "  --size WxH|first       the picture size\n"
    "  --fps N|N/M|first      the picture rate\n"
    "  --video-codec NAME     the video encoder\n"
    "  --quality N            the video encoder's constant quality, lower is better\n"
    "  --audio-codec NAME     the sound encoder\n"
    "  --audio-bitrate N      the sound's bit rate (N or Nk)\n"
    "  --keep-aspect          border pictures of another shape (default)\n"
    "  --no-keep-aspect       stretch them to the size\n"
    "  --pad-color COLOR      the border's colour (default violet)\n"
    "  --options \"OPTIONS\"    output options of your own in place of the preset's\n"
    "  --chapters             a chapter per file (.mp4, .mov, .mkv)\n"
    "  --check                report what the join will do with each file; write nothing\n"
    "  --presets              list the presets and what they set\n"
    "  -h, --help             this text\n"
    "  --                     every later argument is a file\n";
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// encode: decode every file and encode the joined pictures and sound; copy: join the files'
// packets as they are; auto: copy when the files allow it, otherwise encode.
enum class TJoinMode { Encode, Copy, Auto };

struct TJoinArgs {
    TJoinMode Mode = TJoinMode::Encode;
    bool OptionsGiven = false;
    bool Overwrite = false;
    bool Check = false;
    bool KeepAspect = true;
    bool ListPresets = false;
    bool Help = false;
    bool Chapters = false;
    std::string Output;
    std::string PadColor = "violet";
    TJoinSettings Settings;
    std::string OutputOptions;
    std::vector<std::string> Files;
    std::vector<TJoinTrim> Trims;  // of each file
};

using TShorthand = std::string (*)(TJoinSettings&, const std::string&);

// The options that change one setting of the preset, whatever their place among the
// arguments.
constexpr std::pair<const char*, TShorthand> Shorthands[] = {
    {"--size", SetJoinSize},
    {"--fps", SetJoinRate},
    {"--video-codec", SetJoinVideoCodec},
    {"--quality", SetJoinQuality},
    {"--audio-codec", SetJoinAudioCodec},
    {"--audio-bitrate", SetJoinAudioBitrate},
};

TShorthand ShorthandOf(const std::string& AOption) {
    for (const auto& [name, set] : Shorthands)
        if (AOption == name) return set;
    return nullptr;
}

// The preset with the shorthands applied in their order (the video codec before the
// quality, so that a quality is read on the chosen codec's scale); "" or the refusal.
std::string ApplyPreset(TJoinArgs& AArgs, const std::string& APreset,
                        const std::vector<std::pair<std::string, std::string>>& AChanges) {
    if (!FindJoinPreset(APreset, AArgs.Settings)) {
        std::string names;
        for (const TJoinSettings& preset : JoinPresets()) names += (names.empty() ? "" : ", ") + preset.Preset;
        return "unknown preset '" + APreset + "', it should be one of " + names;
    }
    if (AArgs.Settings.Copy) {
        if (!AChanges.empty()) return AChanges.front().first + " cannot change the copy preset, which encodes nothing";
        AArgs.Mode = TJoinMode::Copy;
        return "";
    }
    auto changes = AChanges;
    std::stable_partition(changes.begin(), changes.end(), [](const auto& AChange) { return AChange.first == "--video-codec"; });
    for (const auto& [option, value] : changes) {
        const std::string error = ShorthandOf(option)(AArgs.Settings, value);
        if (!error.empty()) return error;
    }
    return "";
}

// --from or --to with its value, for the file before it: "" or the refusal.
std::string ParseTrim(const std::string& AOption, const std::string& AValue, TJoinArgs& AArgs) {
    if (AArgs.Files.empty()) return AOption + " must follow the file it trims";
    int64_t time = 0;
    if (!ParseJoinTime(AValue, time))
        return "invalid time '" + AValue + "' for " + AOption + " of " + AArgs.Files.back() +
               ", it should be seconds, m:ss or h:mm:ss.ms";
    TJoinTrim& trim = AArgs.Trims.back();
    if (AOption == "--from")
        trim.From = time;
    else
        trim.To = time;
    return "";
}

// The arguments, or nothing with the reason in AError.
std::optional<TJoinArgs> ParseArgs(const std::vector<std::string>& AArgs, std::string& AError) {
    TJoinArgs args;
    bool filesOnly = false;
    std::string preset = "classic";
    std::vector<std::pair<std::string, std::string>> changes;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& arg = AArgs[i];
        if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            args.Files.push_back(arg);
            args.Trims.emplace_back();
            continue;
        }
        auto value = [&](std::string& AValue) {
            if (i + 1 >= AArgs.size()) {
                AError = "option " + arg + " needs a value";
                return false;
            }
            AValue = AArgs[++i];
            return true;
        };
        std::string text;
        if (arg == "--") {
            filesOnly = true;
        } else if (arg == "-y") {
            args.Overwrite = true;
        } else if (arg == "--check") {
            args.Check = true;
        } else if (arg == "--keep-aspect") {
            args.KeepAspect = true;
        } else if (arg == "--no-keep-aspect") {
            args.KeepAspect = false;
        } else if (arg == "-o") {
            if (!value(args.Output)) return std::nullopt;
            if (args.Output.empty()) {
                AError = "the output name is empty";
                return std::nullopt;
            }
        } else if (ShorthandOf(arg)) {
            if (!value(text)) return std::nullopt;
            changes.emplace_back(arg, text);
        } else if (arg == "--preset") {
            if (!value(preset)) return std::nullopt;
        } else if (arg == "-h" || arg == "--help") {
            args.Help = true;
            return args;
        } else if (arg == "--presets") {
            args.ListPresets = true;
        } else if (arg == "--from" || arg == "--to") {
            if (!value(text)) return std::nullopt;
            AError = ParseTrim(arg, text, args);
            if (!AError.empty()) return std::nullopt;
        } else if (arg == "--chapters") {
            args.Chapters = true;
        } else if (arg == "--pad-color") {
            if (!value(args.PadColor)) return std::nullopt;
        } else if (arg == "--options") {
            if (!value(args.OutputOptions)) return std::nullopt;
            args.OptionsGiven = true;
        } else if (arg == "--mode") {
            if (!value(text)) return std::nullopt;
            if (text == "encode")
                args.Mode = TJoinMode::Encode;
            else if (text == "copy")
                args.Mode = TJoinMode::Copy;
            else if (text == "auto")
                args.Mode = TJoinMode::Auto;
            else {
                AError = "invalid mode '" + text + "', it should be encode, copy or auto";
                return std::nullopt;
            }
        } else {
            AError = "unknown option " + arg;
            return std::nullopt;
        }
    }
    const TJoinMode mode = args.Mode;
    AError = ApplyPreset(args, preset, changes);
    if (!AError.empty()) return std::nullopt;
    if (args.Settings.Copy && mode != TJoinMode::Encode && mode != TJoinMode::Copy) {
        AError = "the copy preset is the copy mode; --mode auto does not go with it";
        return std::nullopt;
    }
    if (args.Chapters && args.Mode != TJoinMode::Encode) {
        AError = "--chapters marks the files of an encoding join; a copy places each file only as it is read";
        return std::nullopt;
    }
    if (args.Files.empty() && !args.ListPresets) {
        AError = "no file to join";
        return std::nullopt;
    }
    return args;
}

// A name the libraries take as a file: one that begins with "-" would be read as an
// option, one with ":" before its first "/" as an address of another protocol.
std::string FilePath(const std::string& AName) {
    if (AName.empty() || AName[0] == '/') return AName;
    const size_t colon = AName.find(':');
    // "-a.mp4" becomes "./-a.mp4" and "a:b.mp4" becomes "./a:b.mp4", while "dir/a:b.mp4" stays as
    // it is. In a name without "/" the second find gives npos, which is greater than any colon
    // position, so the comparison still holds.
    if (AName[0] == '-' || (colon != std::string::npos && colon < AName.find('/'))) return "./" + AName;
    return AName;
}

// ---- console ------------------------------------------------------------------------

// Everything the command writes to stderr, one writer at a time.
struct TConsole {
    std::mutex Lock;
    bool Terminal = false;   // stderr is a terminal: the progress line is redrawn in place
    size_t ProgressWidth = 0;  // length of the progress line on screen, 0 when none
    TShownErrors Shown;        // every line written but the progress


    void EndProgressLine() {
        if (!ProgressWidth) return;
        std::fputc('\n', stderr);
        ProgressWidth = 0;
    }
    void Line(const std::string& AText) {
        std::lock_guard<std::mutex> guard(Lock);
        EndProgressLine();
        // Each line on its own, its control characters escaped: file names may hold any.
        std::string text;
        size_t start = 0;
        while (start < AText.size()) {
            size_t end = AText.find('\n', start);
            if (end == std::string::npos) end = AText.size();
            size_t cut = end;
            if (cut > start && AText[cut - 1] == '\r') --cut;
            text += EscapeControlCharacters(AText.substr(start, cut - start)) + "\n";
            start = end + 1;
        }
        if (text.empty()) text = "\n";
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        Shown.Add(text);
    }
    // A log line: the engine gives a task's fatal message once more at the quiet level,
    // so that it shows whatever the log level; once is enough.
    void LogLine(TObject* ASender, TLogLevel ALevel, const std::string& AText) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (ASender && ALevel == llQuiet && Shown.IsQuietRepeat(AText)) return;
        }
        Line(AText);
    }
    // Whether every line of AText has been written already (a message the log gave).
    bool Wrote(const std::string& AText) {
        std::lock_guard<std::mutex> guard(Lock);
        return Shown.LinesNotShown(AText).empty();
    }
    void Progress(const std::string& ALine, bool AIsLast) {
        std::lock_guard<std::mutex> guard(Lock);
        if (!Terminal) {
            std::fputs((ALine + "\n").c_str(), stderr);
        } else {
            std::string text = "\r" + ALine;
            if (ALine.size() < ProgressWidth) text.append(ProgressWidth - ALine.size(), ' ');
            ProgressWidth = std::max(ALine.size(), size_t{1});
            std::fputs(text.c_str(), stderr);
            if (AIsLast) EndProgressLine();
        }
        std::fflush(stderr);
    }
};

TConsole& Console() {
    static TConsole console;
    return console;
}

// Log lines (warnings and errors by default) go to stderr as they are written.
class TConsoleLog {
public:
    TConsoleLog() {
        TFFLogWorker& log = FFLogger();
        FOldLevel = log.LogLevel();
        log.SetTriggerEventInMainThread(false);
        log.SetSynchronous(true);
        log.SetLogWithTime(false);
        log.SetLogWithThreadID(false);
        log.SetLogLevel(llWarning);
        FInstallation = log.SetOnLog([](TObject* ASender, int, TLogLevel ALevel, const std::string& AMsg) {
            Console().LogLine(ASender, ALevel, AMsg);
        });
    }
    ~TConsoleLog() {
        FFLogger().ResetOnLog(FInstallation);
        FFLogger().SetLogLevel(FOldLevel);
    }
    TConsoleLog(const TConsoleLog&) = delete;
    TConsoleLog& operator=(const TConsoleLog&) = delete;

private:
    uint64_t FInstallation = 0;
    TLogLevel FOldLevel = llInfo;
};

// Nothing logged while it lives: findings are reported by the command itself.
class TQuietLog {
public:
    // The level is saved before the body lowers it. Used inside Join, the destructor therefore
    // brings back the warning level that TConsoleLog has set, not the one from before the command.
    TQuietLog() : FOldLevel(FFLogger().LogLevel()) { FFLogger().SetLogLevel(llQuiet); }
    ~TQuietLog() { FFLogger().SetLogLevel(FOldLevel); }
    TQuietLog(const TQuietLog&) = delete;
    TQuietLog& operator=(const TQuietLog&) = delete;

private:
    TLogLevel FOldLevel;
};

// ---- stop signals ----------------------------------------------------------------------


// ---- progress --------------------------------------------------------------------------

std::string ClockText(double ASeconds) {
    // Adding 0.5 rounds to the nearest second: 59.6 prints as 0:01:00 and 3725 as 1:02:05. Hours
    // are not wrapped into days.
    const auto s = static_cast<int64_t>(ASeconds + 0.5);
    return FormatText("%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                      static_cast<int>(s % 60));
}

// The progress line of a join: overall percent, the file being joined, speed, size and
// times.
class TJoinProgress {
public:
    explicit TJoinProgress(TCustomJoiner& AJoiner) : FJoiner(AJoiner), FStart(std::chrono::steady_clock::now()) {
        int64_t end = 0;
        for (int i = 0; i < AJoiner.FileCount(); ++i) {
            const int64_t d = AJoiner.FileDuration(i);
            if (d == AV_NOPTS_VALUE) {
                FEnds.clear();
                break;
            }
            end += d;
            FEnds.push_back(end);
        }
    }

    std::string Line(const TProgressInfo& AInfo) const {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
        std::string line;
        const int64_t total = AInfo.TotalDuration, done = std::max<int64_t>(AInfo.CurrentDuration, 0);
        if (total > 0) {
            // 12 s done of 48 s shows 25%. The cap holds the line at 100% when the pictures or
            // sound run past the expected total.
            const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
            line = FormatText("join %3d%%", static_cast<int>(part * 100));
        } else {
            line = "join time " + ClockText(static_cast<double>(done) / 1e6);
        }
        line += FormatText("  file %d/%d", FileAt(done) + 1, FJoiner.FileCount());
        line += FormatText("  fps %d  size %s  elapsed %s", std::max(AInfo.FPS, 0), FormatFileSize(AInfo.CurrentSize).c_str(),
                           ClockText(elapsed).c_str());
        // Assumes that the rest goes at the average speed so far: 30 s elapsed for 10 of 40 joined
        // seconds leaves 90 s. The test for done above 0 also keeps the division valid.
        if (total > 0 && done > 0 && done < total)
            line += "  remaining " + ClockText(elapsed * static_cast<double>(total - done) / static_cast<double>(done));
        else if (total > 0 && done >= total)
            line += "  remaining " + ClockText(0);
        return line;
    }

private:
    // The file the joined time AAt falls in; the file being read when a length is unknown
    // (the last one read once the joiner has let go of them all at the end).
    int FileAt(int64_t AAt) const {
        if (FEnds.empty()) {
            FLastRead = std::max(FLastRead, FJoiner.CurrentIndex());
            return std::clamp(FLastRead, 0, std::max(FJoiner.FileCount() - 1, 0));
        }
        const auto it = std::upper_bound(FEnds.begin(), FEnds.end(), AAt);
        return static_cast<int>(std::min<ptrdiff_t>(it - FEnds.begin(), static_cast<ptrdiff_t>(FEnds.size()) - 1));
    }

    TCustomJoiner& FJoiner;
    std::chrono::steady_clock::time_point FStart;
    std::vector<int64_t> FEnds;  // joined end of every file, empty when one is unknown
    mutable int FLastRead = 0;   // the highest file index the joiner has reported
};

// ---- the join --------------------------------------------------------------------------

// The output options of the join: the user's own, or those of the settings.
std::string OutputOptionsOf(const TJoinArgs& AArgs, const std::string& AOutput) {
    return AArgs.OptionsGiven ? AArgs.OutputOptions : JoinOutputOptions(AArgs.Settings, SoundOnlyOutput(AOutput));
}

// Gives 0 when the size cannot be read, so that the max in RunJoin then keeps the last reported
// size.
int64_t OutputSize(const std::string& APath) {
    std::error_code error;
    const auto size = std::filesystem::file_size(APath, error);
    return error ? 0 : static_cast<int64_t>(size);
}

// Runs the task on its own thread while this (main) thread serves the encoder's events
// and the stop signals.  The exit status.
int RunJoin(TRURorerev& AEncoder, TCustomJoiner& AJoiner, const std::string& AOutput) {
    const auto started = std::chrono::steady_clock::now();
    TStopSignals signals([&AEncoder] { AEncoder.Stop(false); });
    TEvent ended(true, false);
    TTerminateInfo taskEnd;
    bool taskEnded = false;
    TJoinProgress progress(AJoiner);
    TProgressInfo lastReport;
    AEncoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) {
        lastReport = *AInfo;
        Console().Progress(progress.Line(*AInfo), false);
    });
    AEncoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex >= 0) {
            taskEnd = AInfo;
            taskEnded = true;
            return;
        }
        ended.SetEvent();
    });
    AEncoder.Start(1);
    WaitServingMainThread(ended);
    AEncoder.Stop(true);
    AEncoder.SetOnProgress(nullptr);
    AEncoder.SetOnTerminate(nullptr);
    const int signal = ReceivedStopSignal();
    // A file that failed while it was read ended the joined input early (the joiner has
    // logged why): the output is readable but short.
    const bool cutShort = !AJoiner.ReadingError().empty();
    const bool finished = !signal && !cutShort && taskEnded && taskEnd.Finished && !taskEnd.Exception;
    if (finished) {
        // The closing line: the whole joined time is done.
        if (lastReport.TotalDuration <= 0 && AJoiner.Duration() != AV_NOPTS_VALUE)
            lastReport.TotalDuration = AJoiner.Duration();
        lastReport.CurrentDuration = std::max(lastReport.CurrentDuration, lastReport.TotalDuration);
        lastReport.CurrentSize = std::max(lastReport.CurrentSize, OutputSize(AOutput));
        Console().Progress(progress.Line(lastReport), true);
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
        Console().Line(JoinSummaryLine(AJoiner.FileCount(), lastReport.CurrentDuration, lastReport.CurrentSize,
                                       taken.count(), AOutput));
    } else {
        std::lock_guard<std::mutex> guard(Console().Lock);
        Console().EndProgressLine();
    }
    if (signal) {
        Console().Line("vexmo join: stopped; the output holds what was joined so far");
        return 128 + signal;
    }
    if (cutShort) {
        Console().Line("vexmo join: the output ends where the failing file broke off");
        return ExitFailed;
    }
    if (!finished) {
        // The engine's log has given the reason that ended the task as a rule: once is enough.
        const std::string reason = taskEnd.ExceptionMsg.empty() ? "the join did not finish" : taskEnd.ExceptionMsg;
        if (!Console().Wrote(reason)) Console().Line("vexmo join: " + reason);
        return ExitFailed;
    }
    return 0;
}

// Adds the task described by AOptions and runs it: the exit status.
int RunTask(TCustomJoiner& AJoiner, const std::string& AOptions, const std::string& AOutput) {
    TRURorerev encoder;
    encoder.SetName("RURorerev");
    int task = -1;
    {
        // A refusal is reported once, below, with the engine's text.
        TQuietLog quiet;
        task = encoder.AddTask(AOptions);
    }
    if (task < 0) {
        Console().Line("vexmo join: " + encoder.LastErrMsg());
        return ExitFailed;
    }
    return RunJoin(encoder, AJoiner, FilePath(AOutput));
}

// The join of the files' packets as they are, after ACheck found them compatible.
int CopyJoin(TCustomJoiner& AJoiner, const TJoinArgs& AArgs, const std::vector<std::string>& APaths,
             const TCopyCheck& ACheck) {
    if (!ACheck.CanCopy()) {
        Console().Line(ACheck.RefusalText() + "vexmo join: the files cannot be copied");
        return ExitFailed;
    }
    std::string extension = std::filesystem::path(AArgs.Files.front()).extension().string();
    extension = extension.size() > 1 ? extension.substr(1) : "mkv";
    const std::string output = AArgs.Output.empty() ? ProposedOutputName(AArgs.Files, extension) : AArgs.Output;
    const std::string refusal = CopyOutputRefusal(APaths.front(), FilePath(output));
    if (!refusal.empty()) {
        Console().Line("vexmo join: " + refusal);
        return ExitFailed;
    }
    // Set before the files are added: a copying joiner takes each as the check described it.
    AJoiner.SetStreamCopy(true);
    for (size_t i = 0; i < APaths.size(); ++i) {
        TQuietLog quiet;
        const int index = AJoiner.Add(APaths[i]);
        if (index < 0 || !AJoiner.SetTrim(index, AArgs.Trims[i])) {
            Console().Line("vexmo join: " + AJoiner.LastErrMsg());
            return ExitFailed;
        }
    }
    for (const TCopyFileCheck& file : ACheck.Files)
        for (const std::string& note : file.Notes) Console().Line("vexmo join: " + file.Name + ": " + note);
    std::string options = FormatText("-hide_banner %s -i %llu ", JoinedCopyInputOptions,
                                     static_cast<unsigned long long>(AJoiner.Identity()));
    if (AArgs.OptionsGiven) options += AArgs.OutputOptions + " ";
    options += JoinedCopyOptions;
    if (AArgs.Overwrite) options += " -y";
    return RunTask(AJoiner, options + " " + QuoteOptionValue(FilePath(output)), output);
}

// The joined picture size of the settings: for a size taken from the first file with
// pictures, the files are opened until one has pictures.
TJoinPicture JoinedPicture(const TJoinSettings& ASettings, const std::vector<std::string>& APaths) {
    if (ASettings.SizeRule == TJoinSizeRule::Fixed) return JoinedPictureSize(ASettings, 0, 0);
    TQuietLog quiet;
    TVEDazode probe;
    for (const std::string& path : APaths) {
        // What the probe read of a FIFO would be gone for the join.
        if (ReadOnlyOnce(path)) return JoinedPictureSize(ASettings, 0, 0);
        const int index = probe.Add(path);
        if (index >= 0 && probe.Files(index)->VideoStreamCount() > 0) break;
    }
    const TJoinPicture first = FirstPictureSize(probe);
    return JoinedPictureSize(ASettings, first.Width, first.Height);
}

// Where each file's chapter starts, for the check.
std::string ChaptersText(TCustomJoiner& AJoiner) {
    std::string text;
    int64_t start = 0;
    for (int i = 0; i < AJoiner.FileCount(); ++i) {
        text += FormatText("  chapter %d at %s: %s\n", i + 1, DurationText(start).c_str(),
                           std::filesystem::path(AJoiner.Files(i)->FileName()).stem().string().c_str());
        const int64_t length = AJoiner.FileDuration(i);
        start += length != AV_NOPTS_VALUE ? length : 0;
    }
    return text;
}

// Why the output cannot be written with the chosen settings, "" when it can; output
// options of the user's own are left to the engine.
std::string OutputRefusal(const TCustomJoiner& AJoiner, const TJoinArgs& AArgs, const std::string& AOutput) {
    if (AArgs.Chapters) {
        const std::string refusal = JoinChaptersRefusal(AJoiner, AOutput);
        if (!refusal.empty()) return refusal;
    }
    if (AArgs.OptionsGiven) return "";
    bool video = false, audio = false;
    for (int i = 0; i < AJoiner.FileCount(); ++i) {
        video = video || AJoiner.Files(i)->VideoStreamCount() > 0;
        audio = audio || AJoiner.Files(i)->AudioStreamCount() > 0;
    }
    return JoinOutputRefusal(AArgs.Settings, AOutput, video, audio);
}

// The check's block on the output: its name and the settings it is written with.
std::string SettingsText(TCustomJoiner& AJoiner, const TJoinArgs& AArgs, TJoinPicture APicture,
                         AVRational AVideoRate, const std::string& AOutput, const std::string& ARefusal) {
    std::string text = "output: " + EscapeControlCharacters(AOutput) + "\n";
    if (AArgs.OptionsGiven) {
        text += "  output options: " + EscapeControlCharacters(AArgs.OutputOptions) + "\n";
    } else {
        for (const std::string& line : JoinSettingsLines(AArgs.Settings, APicture, AVideoRate, SoundOnlyOutput(AOutput)))
            text += "  " + line + "\n";
    }
    if (AArgs.Chapters) text += ChaptersText(AJoiner);
    if (!ARefusal.empty()) text += "  CANNOT BE WRITTEN: " + EscapeControlCharacters(ARefusal) + "\n";
    return text;
}

int Join(TJoinArgs AArgs) {
    TVEDazode joiner;
    joiner.SetName("VEDazode");
    joiner.SetKeepAspect(AArgs.KeepAspect);
    joiner.SetChapters(AArgs.Chapters);
    try {
        // The refusal is reported once, here, naming the option.
        TQuietLog quiet;
        joiner.SetPadColor(AArgs.PadColor);
    } catch (const std::exception& e) {
        Console().Line(std::string("vexmo join: --pad-color: ") + e.what());
        return ExitUsage;
    }

    std::vector<std::string> paths;
    for (const std::string& file : AArgs.Files) paths.push_back(FilePath(file));
    const TJoinPicture picture = JoinedPicture(AArgs.Settings, paths);
    joiner.SetDesireVideoWidth(picture.Width);
    joiner.SetDesireVideoHeight(picture.Height);
    TCopyCheck copy;
    if (AArgs.Mode != TJoinMode::Encode || AArgs.Check) {
        TQuietLog quiet;
        // A copy that follows takes the files the check opened, as it left them.
        copy = AArgs.Check ? CheckStreamCopy(paths, AArgs.Files, AArgs.Trims) : CheckToCopy(paths, AArgs.Files, AArgs.Trims);
    }
    if (AArgs.Mode == TJoinMode::Copy) {
        if (!AArgs.Check) return CopyJoin(joiner, AArgs, paths, copy);
        WriteStandardOutput(CopyReportText(copy));
        return FinishStandardOutput("join", copy.CanCopy() ? 0 : ExitFailed);
    }
    if (AArgs.Mode == TJoinMode::Auto && copy.CanCopy() && !AArgs.Check) return CopyJoin(joiner, AArgs, paths, copy);
    const std::string output =
        AArgs.Output.empty() ? ProposedOutputName(AArgs.Files, AArgs.Settings.Extension) : AArgs.Output;
    // Output options of the user's own are left to the engine.
    const std::vector<std::string> notes =
        AArgs.OptionsGiven ? std::vector<std::string>{} : FitJoinCodecs(AArgs.Settings, FilePath(output));
    const std::string outputOptions = OutputOptionsOf(AArgs, FilePath(output));
    const std::string sizeRefusal = [&] {
        TQuietLog quiet;
        return JoinSizeRefusal(picture, outputOptions, FilePath(output));
    }();
    if (!sizeRefusal.empty()) {
        Console().Line(FormatText("vexmo join: --size %dx%d: ", picture.Width, picture.Height) + sizeRefusal);
        return ExitUsage;
    }
    const TJoinReport report = [&] {
        TQuietLog quiet;
        return ExamineFiles(joiner, AArgs.Files, paths, AArgs.Trims, outputOptions, FilePath(output));
    }();
    const std::string refusal = OutputRefusal(joiner, AArgs, FilePath(output));
    if (AArgs.Check) {
        WriteStandardOutput(ReportText(report) + SettingsText(joiner, AArgs, picture, report.VideoRate, output, refusal) +
                            CopyReportText(copy));
        const bool can = (report.CanJoin() && refusal.empty()) || (AArgs.Mode == TJoinMode::Auto && copy.CanCopy());
        return FinishStandardOutput("join", can ? 0 : ExitFailed);
    }
    if (!report.CanJoin()) {
        Console().Line(BlockingText(report) + "vexmo join: the files cannot be joined");
        return ExitFailed;
    }
    if (!refusal.empty()) {
        Console().Line("vexmo join: " + refusal);
        return ExitFailed;
    }
    bool audio = false;
    for (int i = 0; i < joiner.FileCount(); ++i) audio = audio || joiner.Files(i)->AudioStreamCount() > 0;
    if (audio)
        for (const std::string& note : notes) Console().Line("vexmo join: " + note);
    if (AArgs.Mode == TJoinMode::Auto) Console().Line("vexmo join: re-encoding, the files cannot be copied: " + copy.FirstRefusal());
    return RunTask(joiner,
                   JoinTaskOptions(joiner, AArgs.Settings, picture, outputOptions, AArgs.Overwrite, FilePath(output)),
                   output);
}

} // namespace

const char* JoinUsageText() { return UsageText; }

int RunJoinCommand(const std::vector<std::string>& AArgs) {
    std::string error;
    const std::optional<TJoinArgs> args = ParseArgs(AArgs, error);
    if (!args) {
        std::fprintf(stderr, "vexmo join: %s\n%s", error.c_str(), UsageText);
        return ExitUsage;
    }
    if (args->Help) {
        WriteStandardOutput(UsageText);
        return FinishStandardOutput("join", 0);
    }
    // A copy passes through no filter and a join of files reads no device: those two
    // libraries, the slowest to load, are opened when a job first needs them.
    TFFLoader::SetLoadOnDemand({avFilter, avDevice});
    if (!FFLoader().Load(EngineLibraries)) {
        std::fprintf(stderr, "vexmo join: %s\n", FFLoader().LastErrMsg().c_str());
        return ExitFailed;
    }
    if (args->ListPresets) {
        WriteStandardOutput(JoinPresetsText());
        return FinishStandardOutput("join", 0);
    }
    RegisterJoinerFormat();
    InitMainThread();
    Console().Terminal = isatty(STDERR_FILENO) != 0;
    TConsoleLog log;
    try {
        return Join(*args);
    } catch (const std::exception& e) {
        Console().Line(std::string("vexmo join: ") + e.what());
        return ExitFailed;
    }
}

} // namespace vexmo::cli
