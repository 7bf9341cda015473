#include "JoinReport.h"

#include <cinttypes>
#include <cstdio>

#include "components/JoinTask.h"
#include "components/JoinerRotation.h"
#include "runtime/LibEntries.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/TextUtils.h"

namespace vexmo::cli {

namespace {

// The library is not asked about the "none" value, and a null answer for a format it does not know
// gets the same fallback, so the result can go straight to a %s.
const char* PixelFormatName(AVPixelFormat AFormat) {
    const char* name = AFormat == AV_PIX_FMT_NONE ? nullptr : av::util.av_get_pix_fmt_name(AFormat);
    return name ? name : "unknown format";
}

const char* SampleFormatName(AVSampleFormat AFormat) {
    const char* name = AFormat == AV_SAMPLE_FMT_NONE ? nullptr : av::util.av_get_sample_fmt_name(AFormat);
    return name ? name : "unknown format";
}

// A zero or negative part means that the rate is unknown and also keeps the division valid. Four
// significant digits are shown: 30000/1001 prints as 29.97 fps and 25/1 as 25 fps.
std::string RateText(AVRational ARate) {
    if (ARate.num <= 0 || ARate.den <= 0) return "unknown rate";
    char text[32];
    std::snprintf(text, sizeof text, "%.4g fps", av_q2d(ARate));
    return text;
}

std::string SoundText(int ARate, int AChannels, AVSampleFormat AFormat) {
    return FormatText("%d Hz %d ch %s", ARate, AChannels, SampleFormatName(AFormat));
}

// The rate of the first file with pictures: the joined video runs at it.
void DescribeVideo(TDERevedor& ADecoder, AVRational AJoinedRate, TFileReport& AReport) {
    if (ADecoder.VideoStreamCount() <= 0) {
        AReport.Lines.push_back("no pictures: black pictures stand in for its length");
        return;
    }
    const TVideoStreamInfo info = ADecoder.FirstVideoStreamInfo();
    AReport.Lines.push_back(FormatText("video: %s %dx%d %s %s", info.CodecName.c_str(), info.Width, info.Height,
                                       PixelFormatName(info.PixFmt), RateText(info.FrameRate).c_str()));
    if (const TJoinRotation rotation = JoinRotationOf(ADecoder); rotation.Degrees != 0)
        AReport.Lines.push_back(FormatText("  turned %d degrees clockwise, as players show it (its display matrix)",
                                           rotation.Degrees));
    const std::string& filter = ADecoder.VideoFilters();
    if (filter.empty())
        AReport.Lines.push_back("  no filter needed");
    else
        AReport.Lines.push_back("  filter: " + filter);
    if (info.FrameRate.num > 0 && av_cmp_q(info.FrameRate, AJoinedRate) != 0)
        AReport.Lines.push_back(FormatText("  pictures repeated or dropped to %s", RateText(AJoinedRate).c_str()));
}

void DescribeAudio(TCustomJoiner& AJoiner, TDERevedor& ADecoder, TFileReport& AReport) {
    if (ADecoder.AudioStreamCount() <= 0) {
        AReport.Lines.push_back("no sound: silence stands in for its length");
        return;
    }
    const TAudioStreamInfo info = ADecoder.FirstAudioStreamInfo();
    AReport.Lines.push_back("audio: " + info.CodecName + " " +
                            SoundText(info.SampleRate, info.Channels, info.SampleFormat));
    const int rate = AJoiner.DesireAudioSampleRate(), channels = AJoiner.DesireAudioChannels();
    const AVSampleFormat format = AJoiner.DesireAudioSampleFormat();
    // Rate, channels and sample format must all match; a difference in one of them is enough for
    // resampling.
    if (info.SampleRate == rate && info.Channels == channels && info.SampleFormat == format)
        AReport.Lines.push_back("  taken as it is");
    else
        AReport.Lines.push_back("  resampled to " + SoundText(rate, channels, format));
}

// Decodes the first frame (through the file's filter) and closes the file: the join opens
// it again at its start.  A file that cannot be read again (a pipe, a FIFO) is not tried:
// it is read once, by the join.
void TryFile(TDERevedor& ADecoder, TFileReport& AReport) {
    const bool video = ADecoder.VideoStreamCount() > 0, audio = ADecoder.AudioStreamCount() > 0;
    if (!video && !audio) {
        AReport.Blocking.push_back("it has neither pictures nor sound");
        return;
    }
    if (!ADecoder.Rereadable()) return;
    const TDecodeType type = video && audio ? dtBoth : video ? dtVideo : dtAudio;
    if (ADecoder.Decode(type) == drError) {
        std::string reason = ADecoder.LastErrMsg().empty() ? "no frame can be decoded" : ADecoder.LastErrMsg();
        // The report names the file itself.
        const std::string named = ADecoder.FileName() + ": ";
        if (reason.compare(0, named.size(), named) == 0) reason.erase(0, named.size());
        AReport.Blocking.push_back("cannot be decoded: " + reason);
    }
    if (!ADecoder.ReleaseFile() && !ADecoder.Rewind())
        AReport.Blocking.push_back("cannot be read again: " + ADecoder.LastErrMsg());
}

void Summarize(TCustomJoiner& AJoiner, TJoinReport& AReport) {
    // With no file opened there is nothing to sum up. The single reasons already stand with the
    // files, and this one covers an empty list as well.
    if (AJoiner.FileCount() == 0) {
        AReport.Blocking.push_back("no file can be joined");
        return;
    }
    bool video = false, audio = false;
    for (int i = 0; i < AJoiner.FileCount(); ++i) {
        // One file with pictures is enough for the joined output to have video, and likewise for
        // sound; files without them get black pictures or silence.
        video = video || AJoiner.Files(i)->VideoStreamCount() > 0;
        audio = audio || AJoiner.Files(i)->AudioStreamCount() > 0;
    }
    const int64_t duration = AJoiner.Duration();
    AReport.Summary.push_back(FormatText("joined: %d file%s, duration %s", AJoiner.FileCount(),
                                         AJoiner.FileCount() == 1 ? "" : "s",
                                         duration == AV_NOPTS_VALUE ? "unknown" : DurationText(duration).c_str()));
    // Set only when there are pictures; TaskOptions builds its fps filter from this value.
    if (video) AReport.VideoRate = JoinedFrameRate(AJoiner);
    if (video)
        AReport.Summary.push_back(FormatText("joined video: %dx%d %s %s", AJoiner.DesireVideoWidth(),
                                             AJoiner.DesireVideoHeight(),
                                             PixelFormatName(AJoiner.DesireVideoFormat()),
                                             RateText(JoinedFrameRate(AJoiner)).c_str()));
    else
        AReport.Summary.push_back("joined video: none (no file has pictures)");
    if (audio)
        AReport.Summary.push_back("joined sound: " + SoundText(AJoiner.DesireAudioSampleRate(),
                                                              AJoiner.DesireAudioChannels(),
                                                              AJoiner.DesireAudioSampleFormat()));
    else
        AReport.Summary.push_back("joined sound: none (no file has sound)");
}

// Appends a line of a report.  Names and reasons come from the files: no character of
// theirs may act on the terminal or begin a line of its own.
void AddLine(std::string& AText, const std::string& ALine) { AText += EscapeControlCharacters(ALine) + "\n"; }

} // namespace

bool TJoinReport::CanJoin() const {
    if (!Blocking.empty()) return false;
    for (const TFileReport& file : Files)
        if (!file.Blocking.empty()) return false;
    return true;
}

// Adding 5000 rounds to the nearest hundredth before the parts are split, so a carry reaches them
// all: 59996000 becomes 6000 hundredths and prints as 0:01:00.00, and 3661239000 prints as
// 1:01:01.24. Expects a length of zero or more.
std::string DurationText(int64_t AMicroseconds) {
    const int64_t centis = (AMicroseconds + 5000) / 10000;
    return FormatText("%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%02" PRId64, centis / 360000, centis / 6000 % 60,
                      centis / 100 % 60, centis % 100);
}

TJoinReport ExamineFiles(TCustomJoiner& AJoiner, const std::vector<std::string>& AFiles,
                         const std::vector<std::string>& APaths, const std::vector<TJoinTrim>& ATrims,
                         const std::string& AOutputOptions, const std::string& AOutput) {
    TJoinReport report;
    // Each file is tried as it is added, while it is open: the joiner keeps only the newest
    // file open, so a long list is never open all at once.
    for (size_t i = 0; i < AFiles.size(); ++i) {
        TFileReport file;
        file.Name = AFiles[i];
        file.JoinerIndex = AJoiner.Add(APaths[i]);
        const TJoinTrim trim = i < ATrims.size() ? ATrims[i] : TJoinTrim{};
        if (file.JoinerIndex < 0) {
            file.Blocking.push_back("cannot be opened: " + WithoutNamePrefix(AJoiner.LastErrMsg(), APaths[i]));
        } else if (!AJoiner.SetTrim(file.JoinerIndex, trim)) {
            // The report names the file itself.
            file.Blocking.push_back(JoinTrimRefusal(trim, AJoiner.Files(file.JoinerIndex)->FileStreamInfo().Duration));
        } else {
            SetJoinedFormats(AJoiner, AOutputOptions, AOutput);
            if (AJoiner.Prepare(file.JoinerIndex)) TryFile(*AJoiner.Files(file.JoinerIndex), file);
        }
        report.Files.push_back(std::move(file));
    }
    SetJoinedFormats(AJoiner, AOutputOptions, AOutput);
    if (AJoiner.FileCount() > 0 && !AJoiner.Prepare()) report.Blocking.push_back(AJoiner.LastErrMsg());
    const AVRational joinedRate = JoinedFrameRate(AJoiner);
    for (TFileReport& file : report.Files) {
        if (file.JoinerIndex < 0) continue;
        TDERevedor& decoder = *AJoiner.Files(file.JoinerIndex);
        decoder.SetGetLongCodecName(false);
        const int64_t duration = decoder.FileStreamInfo().Duration;
        file.Lines.push_back(FormatText("format: %s, duration %s", decoder.FormatName().c_str(),
                                        duration > 0 ? DurationText(duration).c_str() : "unknown"));
        if (const TJoinTrim trim = AJoiner.Trim(file.JoinerIndex); trim.Trimmed()) {
            const int64_t length = AJoiner.FileDuration(file.JoinerIndex);
            file.Lines.push_back(FormatText("trimmed to %s: from %s to %s",
                                            length != AV_NOPTS_VALUE ? DurationText(length).c_str() : "unknown",
                                            DurationText(trim.From).c_str(),
                                            trim.HasEnd() && (duration <= 0 || trim.To < duration)
                                                ? DurationText(trim.To).c_str()
                                                : "its end"));
        }
        DescribeVideo(decoder, joinedRate, file);
        DescribeAudio(AJoiner, decoder, file);
        if (duration <= 0)
            file.Lines.push_back("duration unknown: the next file starts where its pictures and sound end, "
                                 "and the join cannot tell its progress in percent");
        if (!decoder.FileReleased() && !decoder.Rereadable())
            file.Lines.push_back("it cannot seek: no frame is tried now, it is read once, by the join");
    }
    Summarize(AJoiner, report);
    return report;
}

std::string ReportText(const TJoinReport& AReport) {
    std::string text;
    for (size_t i = 0; i < AReport.Files.size(); ++i) {
        const TFileReport& file = AReport.Files[i];
        AddLine(text, FormatText("[%zu/%zu] %s", i + 1, AReport.Files.size(), file.Name.c_str()));
        for (const std::string& line : file.Lines) AddLine(text, "  " + line);
        for (const std::string& reason : file.Blocking) AddLine(text, "  CANNOT BE JOINED: " + reason);
    }
    for (const std::string& line : AReport.Summary) AddLine(text, line);
    for (const std::string& reason : AReport.Blocking) AddLine(text, "CANNOT BE JOINED: " + reason);
    AddLine(text, AReport.CanJoin() ? "all files can be joined" : "the files cannot be joined");
    return text;
}

std::string CopyReportText(const TCopyCheck& ACheck) {
    std::string text;
    AddLine(text, "copy without re-encoding:");
    for (size_t i = 0; i < ACheck.Files.size(); ++i) {
        const TCopyFileCheck& file = ACheck.Files[i];
        const std::string verdict = file.CanCopy() ? (i == 0 ? "the first file" : "can be copied after the first file")
                                                   : "CANNOT BE COPIED: " + file.Differences.front();
        AddLine(text, FormatText("  [%zu/%zu] %s: ", i + 1, ACheck.Files.size(), file.Name.c_str()) + verdict);
        for (size_t j = 1; j < file.Differences.size(); ++j) AddLine(text, "    CANNOT BE COPIED: " + file.Differences[j]);
        for (const std::string& note : file.Notes) AddLine(text, "    " + note);
    }
    AddLine(text, ACheck.CanCopy() ? "the files can be copied" : "the files cannot be copied");
    return text;
}

// Gives an empty text when CanJoin is true. Each reason ends with a line feed, so the caller can
// append its closing message directly; reasons for the whole join carry no file name.
std::string BlockingText(const TJoinReport& AReport) {
    std::string text;
    for (const TFileReport& file : AReport.Files)
        for (const std::string& reason : file.Blocking) text += file.Name + ": " + reason + "\n";
    for (const std::string& reason : AReport.Blocking) text += reason + "\n";
    return text;
}

} // namespace vexmo::cli
