// Information listings, the banner and the help texts, checked against what the loaded
// libraries provide.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "options/CmdUtils.h"
#include "options/InfoOutput.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "support/EngineTestSupport.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// The whole line has to match, not a part of it, so a pattern spells out the leading blanks and
// flag columns and ends in ".*" where the rest is left open.
bool HasLine(const TTextLines& ALines, const std::string& APattern) {
    const std::regex re(APattern);
    return std::any_of(ALines.begin(), ALines.end(),
                       [&](const std::string& l) { return std::regex_match(l, re); });
}

// Plain text search without regex, so brackets and dots in APart stand for themselves.
bool Contains(const std::string& AText, const std::string& APart) {
    return AText.find(APart) != std::string::npos;
}

// Output and HelpErrors clear Sink before and after the parse, so a test sees the lines of one
// parse at a time and whatever it logs afterwards starts from an empty sink.
class InfoOutputTest : public TEngineTest {
protected:
    // Parses AOptions with a fresh engine; returns the plain lines (the output of
    // information options) joined, and the parse result in AResult.
    std::string Output(const std::string& AOptions, int* AResult = nullptr) {
        // Lines left by an earlier engine or library call would otherwise be joined into this
        // text.
        Sink.Clear();
        TCustomFFmpeg engine;
        int ret = engine.ParseOptions(AOptions);
        if (AResult) *AResult = ret;
        std::string text;
        // A plain line has no sender, has level llQuiet and is not a marker; log messages of other
        // levels and lines tied to a sender stay out of the text.
        for (const TLoggedLine& l : Sink.Lines())
            if (!l.sender && l.level == llQuiet && !IsMarker(l.msg)) text += l.msg + "\n";
        Sink.Clear();
        // The pipeline delivers CR LF line breaks.
        return std::regex_replace(text, std::regex("\r\n"), "\n");
    }
    // The help text of "-h ATopic".
    std::string Help(const std::string& ATopic) { return Output("-hide_banner -h " + ATopic); }
    // The error lines of "-h ATopic" joined, with the parse result in AResult; the plain
    // output goes to APlain.
    std::string HelpErrors(const std::string& ATopic, int& AResult, std::string& APlain) {
        // Unlike Output, this keeps the line breaks as delivered. APlain is appended to, not
        // emptied, so the caller passes an empty string.
        Sink.Clear();
        TCustomFFmpeg engine;
        AResult = engine.ParseOptions("-hide_banner -h " + ATopic);
        std::string errors;
        for (const TLoggedLine& l : Sink.Lines()) {
            // Error lines count whether or not they have a sender; the plain lines below must have
            // none.
            if (l.level == llError) errors += l.msg + "\n";
            if (!l.sender && l.level == llQuiet && !IsMarker(l.msg)) APlain += l.msg + "\n";
        }
        Sink.Clear();
        return errors;
    }
};

} // namespace

TEST_F(InfoOutputTest, CodersListTheLibrariesEncodersAndDecoders) {
    const TTextLines encoders = ListCoders(true);
    EXPECT_EQ(encoders[0], "Encoders:");
    // A class such as [.F] accepts a capability set or unset, as that depends on the library. The
    // name fills a padded column: "mpeg4" and 16 blanks make 21 characters, as do "aac" and 18.
    EXPECT_TRUE(HasLine(encoders, R"( V[.F][.S][.X][.B][.D] mpeg4 {16}MPEG-4 part 2)"));
    EXPECT_TRUE(HasLine(encoders, R"( A[.F][.S][.X][.B][.D] aac {18}AAC \(Advanced Audio Coding\))"));
    EXPECT_FALSE(HasLine(encoders, R"( V.{5} h264 .*)"));  // a decoder only
    const TTextLines decoders = ListCoders(false);
    // The dots in this pattern are regex wildcards, so those two flags are left open, while V, F,
    // S and D are required.
    EXPECT_TRUE(HasLine(decoders, R"( VFS..D h264 .*)"));

    // Counts the encoders straight from the library. The iterator keeps its position in opaque,
    // which must start as null, and returns null after the last codec.
    int encoderCount = 0;
    void* opaque = nullptr;
    while (const AVCodec* c = av::codec.av_codec_iterate(&opaque))
        encoderCount += av::codec.av_codec_is_encoder(c) ? 1 : 0;
    // Ten lines of the listing are heading and legend; each remaining line is one encoder, so a
    // missing or doubled entry shows up as a difference here.
    EXPECT_EQ(static_cast<int>(encoders.size()) - 10, encoderCount);

    // libx264 is an optional part of an FFmpeg build, so its line is expected just when the
    // library has it. Its name differs from its codec's, hence the "(codec h264)" at the end.
    if (av::codec.avcodec_find_encoder_by_name("libx264")) {
        EXPECT_TRUE(HasLine(encoders, R"( V.{5} libx264 .* \(codec h264\))"));
    }
}

TEST_F(InfoOutputTest, CodecsShowCapabilitiesAndImplementations) {
    const TTextLines codecs = ListCodecs();
    EXPECT_EQ(codecs[0], "Codecs:");
    // The flags read: decodes, encodes, type (V or A), intra-only, lossy, lossless. mpeg4 must be
    // lossy, pcm_s16le intra-only and lossless; a dot in the pattern leaves that flag open.
    EXPECT_TRUE(HasLine(codecs, R"( DEV.L. mpeg4 {16}MPEG-4 part 2.*)"));
    EXPECT_TRUE(HasLine(codecs, R"( DEAI.S pcm_s16le .*)"));
    EXPECT_TRUE(HasLine(codecs, R"( DEV..S png .*)"));
    if (av::codec.avcodec_find_encoder_by_name("libx264")) {
        // The implementations are named after the description when they differ from the codec's
        // own name, as libx264 does for h264.
        EXPECT_TRUE(HasLine(codecs, R"( DEV.LS h264 .* \(encoders: libx264 .*\))"));
    }
}

TEST_F(InfoOutputTest, FormatsAreSortedAndMerged) {
    const TTextLines formats = ListFormats(flAll);
    // The loop and the iterators below start at the fifth line, so a shorter list must stop the
    // test here.
    ASSERT_GT(formats.size(), 4u);
    EXPECT_EQ(formats[0], "File formats:");
    std::vector<std::string> names;
    // Cuts out the name, which starts at column 4 after the blank, two flags and another blank. In
    // " DE wav  ..." the next blank is at 7, so 7 - 4 = 3 characters are taken: "wav".
    for (size_t i = 4; i < formats.size(); ++i) names.push_back(formats[i].substr(4, formats[i].find(' ', 4) - 4));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The Matroska demuxer is called "matroska,webm" and the muxer "matroska", so they may stand
    // on separate lines; either form passes.
    EXPECT_TRUE(HasLine(formats, R"( DE matroska,webm .*)") || HasLine(formats, R"(  E matroska .*)"));
    EXPECT_TRUE(HasLine(formats, R"( DE wav {13}WAV / WAVE \(Waveform Audio\))"));
    // mp4 has the E flag alone because its demuxer goes by the longer name
    // "mov,mp4,m4a,3gp,3g2,mj2", looked for below.
    EXPECT_TRUE(HasLine(formats, R"(  E mp4 .*)"));

    const TTextLines muxers = ListFormats(flMuxers);
    const TTextLines demuxers = ListFormats(flDemuxers);
    // The first four lines are heading and legend, not formats, so they are left out before
    // looking for a flag that must not occur.
    EXPECT_FALSE(HasLine(TTextLines(muxers.begin() + 4, muxers.end()), R"( D.*)"));
    EXPECT_FALSE(HasLine(TTextLines(demuxers.begin() + 4, demuxers.end()), R"( .E .*)"));
    EXPECT_TRUE(HasLine(demuxers, R"( D  mov,mp4,m4a,3gp,3g2,mj2 .*)"));
    const TTextLines devices = ListFormats(flDevices);
    EXPECT_EQ(devices[0], "Devices:");
    EXPECT_TRUE(HasLine(devices, R"( D  lavfi .*)"));
    // wav is an ordinary file format, so finding it here would mean that the device filter let
    // everything through.
    EXPECT_FALSE(HasLine(devices, R"(.* wav .*)"));
}

TEST_F(InfoOutputTest, OtherListings) {
    const TTextLines filters = ListFilters();
    // Between the name and the description stand the filter's inputs and outputs: V->V for video
    // to video, "|" for a source without inputs, N for a number of inputs that depends on the
    // options.
    EXPECT_TRUE(HasLine(filters, R"( [.T][.S][.C] scale {13}V->V {7}Scale the input video.*)"));
    EXPECT_TRUE(HasLine(filters, R"( \.\.\. anullsrc {10}\|->A {7}Null audio source.*)"));
    EXPECT_TRUE(HasLine(filters, R"( [.T][.S][.C] amix {14}N->A .*)"));

    const TTextLines pixfmts = ListPixelFormats();
    // Three components, 12 bits per pixel, 8 bits each: yuv420p has 8 bits of luma per pixel, and
    // two chroma samples shared by four pixels add 2 * 8 / 4 = 4.
    EXPECT_TRUE(HasLine(pixfmts, R"(IO\.\.\. yuv420p {16}3 {12}12 {6}8-8-8)"));
    EXPECT_TRUE(HasLine(pixfmts, R"(\.\.H\.\. vaapi .*)"));

    const TTextLines layouts = ListChannelLayouts();
    // The list holds single channels with their descriptions as well as whole layouts broken down
    // into their channels.
    EXPECT_TRUE(HasLine(layouts, R"(FL {13}front left)"));
    EXPECT_TRUE(HasLine(layouts, R"(stereo {9}FL\+FR)"));
    EXPECT_TRUE(HasLine(layouts, R"(5\.1 {12}FL\+FR\+FC\+LFE\+BL\+BR)"));
    // FFmpeg gives a channel number without a name a "USR" name; such numbers must be skipped.
    EXPECT_FALSE(HasLine(layouts, R"(USR.*)"));

    const TTextLines samples = ListSampleFormats();
    EXPECT_TRUE(HasLine(samples, R"(name +depth)"));
    EXPECT_TRUE(HasLine(samples, R"(s16 +16 *)"));
    // AV_SAMPLE_FMT_NB is the number of sample formats, without AV_SAMPLE_FMT_NONE; the one extra
    // line is the column title.
    EXPECT_EQ(samples.size(), static_cast<size_t>(AV_SAMPLE_FMT_NB) + 1);

    const TTextLines dispositions = ListDispositions();
    EXPECT_EQ(dispositions[0], "default");
    EXPECT_TRUE(HasLine(dispositions, "attached_pic"));

    const TTextLines colors = ListColors();
    // Names are padded to 32 characters before the blank and the value: "name" and 28 blanks,
    // "AliceBlue" and 23.
    EXPECT_TRUE(HasLine(colors, R"(name {28} #RRGGBB)"));
    EXPECT_TRUE(HasLine(colors, R"(AliceBlue {23} #f0f8ff)"));

    const TTextLines protocols = ListProtocols();
    // The "Output:" line splits the list, so "file" can be looked for once among the input
    // protocols before it and once among the output protocols after it.
    const auto output = std::find(protocols.begin(), protocols.end(), "Output:");
    ASSERT_NE(output, protocols.end());
    EXPECT_NE(std::find(protocols.begin(), output, "  file"), output);
    EXPECT_NE(std::find(output, protocols.end(), "  file"), protocols.end());

    EXPECT_TRUE(HasLine(ListBitstreamFilters(), "h264_mp4toannexb"));
    // A named device is the only one probed; lavfi is never probed.
    const TTextLines alsa = ListDeviceSources("alsa");
    ASSERT_FALSE(alsa.empty());
    EXPECT_EQ(alsa[0], "Auto-detected sources for alsa:");
    // The lookahead rejects a heading for any device whose name does not begin with "alsa".
    EXPECT_FALSE(HasLine(alsa, "Auto-detected sources for (?!alsa).*"));
    EXPECT_TRUE(ListDeviceSources("lavfi").empty());
    // The part after the comma is an option for the device, not a second name; an unknown device
    // yields no lines at all.
    EXPECT_TRUE(ListDeviceSinks("nosuchdevice,opt=1").empty());
    EXPECT_EQ(ListHWAccelLines()[0], "Hardware acceleration methods:");
}

TEST_F(InfoOutputTest, InformationOptionsEndTheParseWithTheirText) {
    int result = 0;
    const std::string encoders = Output("-hide_banner -encoders", &result);
    // The listing ends the parse with ParseExitCode rather than an ordinary success, so a caller
    // can tell that there is nothing to convert.
    EXPECT_EQ(result, TCustomFFmpeg::ParseExitCode);
    EXPECT_TRUE(Contains(encoders, " mpeg4 "));
    EXPECT_TRUE(Contains(encoders, " aac "));
    // An information option takes the next word as its topic, even a file name.
    EXPECT_TRUE(Contains(Output("-hide_banner -colors out.mp4", &result), "AliceBlue"));
    EXPECT_EQ(result, TCustomFFmpeg::ParseExitCode);
    EXPECT_TRUE(Contains(Output("-hide_banner -dispositions", &result), "forced"));
}

TEST_F(InfoOutputTest, BannerAndVersion) {
    // The flag is shared by the whole process, and the -hide_banner of an earlier test may have
    // set it.
    HideBannerFlag().store(0);
    const std::string banner = Output("-formats");
    // rfind with position 0 can match at the very start or not at all, so a result of 0 means
    // "begins with".
    EXPECT_EQ(banner.rfind("Vexmo 10.1\n  built with ", 0), 0u) << banner;
    EXPECT_TRUE(Contains(banner, "\nFFmpeg library version "));
    // Two versions stand on each library line, separated by a slash; minor and micro numbers are
    // padded with blanks to three characters.
    EXPECT_TRUE(std::regex_search(banner, std::regex(R"(\n  libavcodec {5}\d\d\.[ \d]{3}\.[ \d]{3} / \d\d\.)")));

    const std::string version = Output("-version");
    EXPECT_EQ(version.rfind("Vexmo 10.1\n", 0), 0u);
    EXPECT_TRUE(std::regex_search(version, std::regex(R"(\nlibavutil {6}\d\d\.)")));
    // The search starts at 1 to pass over the title at the start; a second title would mean that
    // the banner was printed too.
    EXPECT_EQ(version.find("Vexmo 10.1", 1), std::string::npos);  // no banner before it

    EXPECT_FALSE(Contains(Output("-hide_banner -formats"), "Vexmo 10.1"));
    // Once hidden, the banner stays hidden for the process.
    EXPECT_FALSE(Contains(Output("-formats"), "Vexmo 10.1"));
    // Undoes the hiding done above, so that it does not carry over to tests that run later in this
    // process.
    HideBannerFlag().store(0);
}

TEST_F(InfoOutputTest, FullHelpDocumentsEveryOption) {
    const std::string full = Help("full");
    TCustomFFmpeg engine;
    // The table ends with an entry whose name is null.
    for (const TOptionDef* po = engine.OptionTable(); po->name; ++po) {
        // The leading line break ties the option to the start of a line, so a mention inside
        // another option's help does not count. With an argument the entry reads, for example,
        // "\n-loglevel loglevel".
        std::string entry = std::string("\n-") + po->name;
        if (po->argname) entry += std::string(" ") + po->argname;
        EXPECT_TRUE(Contains(full, entry)) << po->name;
        EXPECT_TRUE(Contains(full, po->help)) << po->name;
    }
    // These sections come from the libraries' own option tables, which the "long" help leaves out.
    EXPECT_TRUE(Contains(full, "AVCodecContext AVOptions:"));
    EXPECT_TRUE(Contains(full, "SWResampler AVOptions:"));
}

TEST_F(InfoOutputTest, HelpSections) {
    const std::string basic = Output("-hide_banner -h");
    EXPECT_EQ(basic.rfind("Vexmo - Vexmo\nusage: RURorerev.AddTask(", 0), 0u);
    // Option and argument are padded to 20 characters: "-loglevel loglevel" is 18 and gets two
    // blanks, "-y" gets eighteen.
    EXPECT_TRUE(Contains(basic, "\nGlobal options (affect whole program instead of just one file):\n"
                                "-loglevel loglevel  set logging level\n"));
    EXPECT_TRUE(Contains(basic, "\n-y                  overwrite output files\n"));
    EXPECT_TRUE(Contains(basic, "\n-vcodec codec       force video codec ('copy' to copy stream)\n"));
    // The basic help leaves out advanced options, both their headings and their entries.
    EXPECT_FALSE(Contains(basic, "Advanced global options:"));
    EXPECT_FALSE(Contains(basic, "-copyts"));

    const std::string more = Help("long");
    for (const char* title : {"Advanced global options:", "Advanced per-file options:",
                              "Advanced Video options:", "Advanced Audio options:"})
        EXPECT_TRUE(Contains(more, title)) << title;
    EXPECT_TRUE(Contains(more, "\n-copyts "));
    EXPECT_FALSE(Contains(more, "AVCodecContext AVOptions:"));

    // An unknown topic is not an error: one plain line names it and the basic help follows. An
    // unknown item such as "filter=nosuch" is treated differently and fails the parse.
    const std::string unknown = Help("bogus");
    EXPECT_EQ(unknown.rfind("Unknown help option 'bogus'.\nVexmo - Vexmo\n", 0), 0u) << unknown;
    EXPECT_FALSE(Contains(unknown, "Advanced global options:"));
}

TEST_F(InfoOutputTest, HelpForOneItem) {
    struct TCase {
        std::string topic;
        std::vector<std::string> parts;
    };
    // The cases cover the different forms of a filter's input list (numbered, none for a source,
    // dynamic), both directions of codecs and formats, and the protocol and bit stream filter
    // topics.
    const TCase cases[] = {
        {"filter=scale",
         {"Filter scale\n  Scale the input video size", "    Inputs:\n       #0: default (video)\n",
          "    Outputs:\n", "AVOptions:"}},
        {"filter=hflip", {"This filter has support for timeline through the 'enable' option.\n"}},
        {"filter=anullsrc", {"    Inputs:\n        none (source filter)\n"}},
        {"filter=amix", {"    Inputs:\n        dynamic (depending on the options)\n"}},
        {"encoder=mpeg4",
         {"Encoder mpeg4 [MPEG-4 part 2]:\n    General capabilities:", "    Threading capabilities: slice\n",
          "    Supported pixel formats: yuv420p\n"}},
        {"decoder=h264", {"Decoder h264 [", "    Threading capabilities: frame and slice\n"}},
        {"encoder=pcm_s16le", {"    Supported sample formats: s16\n"}},
        {"muxer=mp4", {"Muxer mp4 [MP4 (MPEG-4 Part 14)]:\n    Common extensions: mp4.\n",
                       "    Mime type: video/mp4.\n", "    Default audio codec: aac.\n"}},
        {"demuxer=wav", {"Demuxer wav [WAV / WAVE (Waveform Audio)]:\n", "WAV demuxer AVOptions:"}},
        {"protocol=file", {"file AVOptions:"}},
        {"bsf=h264_mp4toannexb", {"Bit stream filter h264_mp4toannexb\n    Supported codecs: h264\n"}},
    };
    for (const TCase& c : cases) {
        const std::string text = Help(c.topic);
        // Each part is looked for on its own, so their order in the text does not matter.
        for (const std::string& part : c.parts) EXPECT_TRUE(Contains(text, part)) << c.topic << ":\n" << text;
    }
}

// Help of an item that does not exist, or of none, is an error: the parse fails and the
// reason is an error line, not help text.
TEST_F(InfoOutputTest, HelpForAnUnknownItemIsAnError) {
    // A name can be unknown, left out together with the equals sign ("filter", "muxer") or empty
    // after it ("encoder="); each gives its own message.
    const struct {
        std::string topic;
        std::string error;
    } cases[] = {
        {"filter=nosuch", "Unknown filter 'nosuch'."},
        {"filter", "No filter name specified."},
        {"encoder=nosuch", "Codec 'nosuch' is not recognized by FFmpeg."},
        {"encoder=", "No codec name specified."},
        {"demuxer=nosuch", "Unknown format 'nosuch'."},
        {"muxer", "No muxer name specified."},
        {"protocol=nosuch", "Unknown protocol 'nosuch'."},
        {"bsf=nosuch", "Unknown bit stream filter 'nosuch'."},
    };
    for (const auto& c : cases) {
        int result = 0;
        // Fresh for each case, because HelpErrors appends to it.
        std::string plain;
        const std::string errors = HelpErrors(c.topic, result, plain);
        EXPECT_LT(result, 0) << c.topic;
        EXPECT_TRUE(Contains(errors, c.error)) << c.topic << ":\n" << errors;
        // The reason must not appear as help text as well, or a reader of the plain output would
        // take it for the answer.
        EXPECT_FALSE(Contains(plain, c.error)) << c.topic << ":\n" << plain;
    }
}

TEST_F(InfoOutputTest, LibraryLinesReachTheLogAgainAfterHelp) {
    // Help leaves Sink empty, so the warning found below can come from nowhere but the call that
    // follows.
    Help("filter=scale");
    // A null context logs without a sender object; the library's warning level must arrive as
    // llWarning.
    av::util.av_log(nullptr, AV_LOG_WARNING, "after the help\n");
    bool found = false;
    for (const TLoggedLine& l : Sink.Lines())
        found |= l.level == llWarning && Contains(l.msg, "after the help");
    EXPECT_TRUE(found);
}
