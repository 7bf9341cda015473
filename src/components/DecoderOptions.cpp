/*
 * Picks the entries of an option dictionary that the decoder of a stream can use, and strips the
 * parts of their names that only address the stream. FilterCodecOptions tests an entry first
 * against the stream, then against FFmpeg's option tables. StreamCodecOptions repeats this for
 * each stream of a context and hands the results to a list that owns and frees them.
 */
#include "components/DecoderOptions.h"

#include <cstring>
#include <string>

namespace vexmo {

namespace {

int MediaParamFlag(AVMediaType AType) {
    switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return AV_OPT_FLAG_VIDEO_PARAM;
    case AVMEDIA_TYPE_AUDIO: return AV_OPT_FLAG_AUDIO_PARAM;
    case AVMEDIA_TYPE_SUBTITLE: return AV_OPT_FLAG_SUBTITLE_PARAM;
    default: return 0;
    }
}

char MediaLetter(AVMediaType AType) {
    switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return 'v';
    case AVMEDIA_TYPE_AUDIO: return 'a';
    case AVMEDIA_TYPE_SUBTITLE: return 's';
    default: return '\0';
    }
}

bool KnowsOption(const AVClass* AClass, const char* AName, int AFlags) {
    // The fake-object search needs just the class, so it works before a codec context exists. An
    // option must carry all of AFlags to be found.
    return AClass && av::util.av_opt_find(&AClass, AName, nullptr, AFlags, AV_OPT_SEARCH_FAKE_OBJ);
}

} // namespace

TDictionaryPtr FilterCodecOptions(const AVDictionary* AOptions, AVFormatContext* AContext, AVStream* AStream,
                                  const AVCodec* ACodec) {
    const AVMediaType type = AStream->codecpar->codec_type;
    if (!ACodec) ACodec = av::codec.avcodec_find_decoder(AStream->codecpar->codec_id);
    const AVClass* codecClass = av::codec.avcodec_get_class();
    const AVClass* privateClass = ACodec ? ACodec->priv_class : nullptr;
    const int flags = AV_OPT_FLAG_DECODING_PARAM | MediaParamFlag(type);

    AVDictionary* result = nullptr;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av::util.av_dict_get(AOptions, "", e, AV_DICT_IGNORE_SUFFIX))) {
        std::string name = e->key;
        if (const size_t colon = name.find(':'); colon != std::string::npos) {
            const std::string specifier = name.substr(colon + 1);
            name.resize(colon);
            // "b:v" becomes name "b" and specifier "v". Zero means no match and a negative value a
            // specifier that cannot be parsed; both skip the entry.
            if (av::format.avformat_match_stream_specifier(AContext, AStream, specifier.c_str()) <= 0) continue;
        }
        if (KnowsOption(codecClass, name.c_str(), flags) || KnowsOption(privateClass, name.c_str(), flags)) {
            av::util.av_dict_set(&result, name.c_str(), e->value, 0);
        } else if (name.size() > 1 && name[0] == MediaLetter(type) &&
                   KnowsOption(codecClass, name.c_str() + 1, flags)) {
            // The old prefixed spelling: "vb" on a video stream is stored as "b".
            av::util.av_dict_set(&result, name.c_str() + 1, e->value, 0);
        }
    }
    return TDictionaryPtr(result);
}

// The probing may swap the dictionaries in place, so what is freed is whatever the slots hold now.
// A moved-from list is empty and frees nothing.
TStreamOptionList::~TStreamOptionList() {
    for (AVDictionary*& d : FDicts)
        if (d) av::util.av_dict_free(&d);
}

TStreamOptionList StreamCodecOptions(AVFormatContext* AContext, const AVDictionary* AOptions) {
    TStreamOptionList list(AContext->nb_streams);
    for (unsigned i = 0; i < AContext->nb_streams; ++i)
        list[i] = FilterCodecOptions(AOptions, AContext, AContext->streams[i], nullptr).release();
    return list;
}

} // namespace vexmo
