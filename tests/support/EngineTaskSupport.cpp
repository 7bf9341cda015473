/*
 * Gives engine task tests shortcuts to the streams of a configured engine and one shared set of
 * media descriptions. The set is a function-level static, filled once on the first call and handed
 * out by reference, so tests in the same process share it.
 */
#include "support/EngineTaskSupport.h"

#include "engine/EngineRecords.h"

namespace vexmo::test {

std::string Quoted(const std::string& APath) {
    std::string text = "\"";
    // For example, a"b becomes "a\"b" including the outer quotes.
    for (char c : APath) text += c == '"' ? std::string("\\\"") : std::string(1, c);
    return text + "\"";
}

TInputStream* InputStream(TBaseFFmpeg& AEngine, int AFile, int AStream) {
    return AEngine.Finput_files[AFile]->streams[AStream];
}

TOutputStream* OutputStream(TBaseFFmpeg& AEngine, int AFile, int AStream) {
    return AEngine.Foutput_files[AFile]->streams[AStream];
}

AVMediaType OutputType(TBaseFFmpeg& AEngine, int AFile, int AStream) {
    return OutputStream(AEngine, AFile, AStream)->st->codecpar->codec_type;
}

TMediaSet& TaskMedia() {
    static TMediaSet media;
    // Initialising this static runs the lambda exactly once, even with concurrent first calls, so
    // no file is added twice.
    static bool described = [] {
        TMediaSet* set = &media;
        set->Add("av.mp4");
        TMediaSpec multi;
        // Creates both entries before they are indexed below.
        multi.Audio.assign(2, TAudioSpec{});
        multi.Audio[0].Metadata = {{"language", "eng"}};
        multi.Audio[1].Channels = 6;
        multi.Audio[1].Disposition = AV_DISPOSITION_DEFAULT;
        multi.Audio[1].Metadata = {{"language", "ger"}};
        multi.Subtitle = true;
        multi.Chapters = {{0, 400, "One"}, {400, 800, "Two"}, {800, 1000, "Three"}};
        multi.Metadata = {{"title", "Multi"}, {"artist", "Someone"}};
        set->Add("multi.mkv", multi);
        TMediaSpec video;
        video.Audio.clear();
        set->Add("video.mp4", video);
        // The attached, big and still specs start as copies of the video-only spec, so a change to
        // that one carries over to them.
        TMediaSpec attached = video;
        attached.Attachments = {{"../fonts/font.ttf", "application/x-truetype-font", "glyph data"}};
        set->Add("attached.mkv", attached);
        TMediaSpec subs;
        subs.Video = false;
        subs.Audio.clear();
        subs.Subtitle = true;
        set->Add("subs.mkv", subs);
        TMediaSpec big = video;
        big.Width = 128;
        big.Height = 96;
        set->Add("big.mkv", big);
        TMediaSpec tone;
        tone.Video = false;
        set->Add("tone.wav", tone);
        TMediaSpec still = video;
        still.FrameCount = 1;
        set->Add("still.png", still);
        return true;
    }();
    (void)described;
    return media;
}

} // namespace vexmo::test
