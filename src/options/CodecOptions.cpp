#include "options/CodecOptions.h"

#include <algorithm>
#include <string>

#include "options/ErrorText.h"
#include "options/RaiseError.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

// A result of 0 adds no restriction to the option search, so for other stream types an option of
// any media kind can match.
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

// The fake-object search needs only a pointer to a class pointer, so no codec context has to
// exist. An option matches only if it has all bits of AFlags.
bool ClassKnows(const AVClass* AClass, const char* AName, int AFlags) {
    return AClass && av::util.av_opt_find(&AClass, AName, nullptr, AFlags, AV_OPT_SEARCH_FAKE_OBJ);
}

void SetOrRaise(AVDictionary** ADict, const char* AKey, const char* AValue) {
    int ret = av::util.av_dict_set(ADict, AKey, AValue, 0);
    if (ret < 0) RaiseErrorCode(nullptr, ret);
}

} // namespace

AVDictionary* CodecOptionsForStream(const AVDictionary* AOptions, AVCodecID ACodecId,
                                    AVFormatContext* AContext, AVStream* AStream,
                                    const AVCodec* ACodec) {
    // A muxing context has oformat set and a demuxing one does not, which decides between encoder
    // and decoder options.
    const bool output = AContext->oformat != nullptr;
    const AVMediaType type = AStream->codecpar->codec_type;
    const int flags = (output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM) |
                      MediaParamFlag(type);
    const char prefix = MediaLetter(type);
    if (!ACodec)
        ACodec = output ? av::codec.avcodec_find_encoder(ACodecId) : av::codec.avcodec_find_decoder(ACodecId);
    const AVClass* cc = av::codec.avcodec_get_class();

    AVDictionary* result = nullptr;
    try {
        for (const AVDictionaryEntry* e = nullptr;
             (e = av::util.av_dict_get(AOptions, "", e, AV_DICT_IGNORE_SUFFIX));) {
            std::string key = e->key;
            if (size_t colon = key.find(':'); colon != std::string::npos) {
                // Positive means the stream matches, 0 that it does not, negative that the
                // specifier is malformed. "b:v:0" is tested as "v:0" and goes on as "b".
                int match = av::format.avformat_match_stream_specifier(AContext, AStream,
                                                                       key.c_str() + colon + 1);
                if (match < 0) RaiseError(nullptr, "invalid stream specification");
                if (match == 0) continue;
                key.resize(colon);
            }
            // The null test must stay ahead of priv_class. Without a codec there is nothing to
            // check against, so every matching option is kept.
            if (ClassKnows(cc, key.c_str(), flags) || !ACodec ||
                ClassKnows(ACodec->priv_class, key.c_str(), flags)) {
                SetOrRaise(&result, key.c_str(), e->value);
            } else if (prefix && key.size() > 1 && key[0] == prefix &&
                       ClassKnows(cc, key.c_str() + 1, flags)) {
                // Reached only when the full name is unknown, so an option that merely starts with
                // the letter is not cut. "vb" is stored as "b" and replaces an earlier "b"; names
                // that fail both tests are dropped silently.
                SetOrRaise(&result, key.c_str() + 1, e->value);
            }
        }
    } catch (...) {
        av::util.av_dict_free(&result);
        throw;
    }
    return result;
}

int64_t OpeningByteLimit(const AVFormatContext* AContext) {
    constexpr int64_t minimum = 32 << 20;
    // A probe size of 5,000,000 gives 20,000,000, so the 33,554,432 minimum applies; 10,000,000
    // gives 40,000,000.
    const int64_t probe = std::max<int64_t>(AContext->probesize, AContext->format_probesize);
    return std::max(minimum, probe * 4);
}

bool OpeningReadTooMuch(const AVFormatContext* AContext, int64_t& ALimit) {
    // ALimit is left unwritten here, so it has meaning only once the context and its I/O are
    // present.
    if (!AContext || !AContext->pb) return false;
    ALimit = OpeningByteLimit(AContext);
    return AContext->pb->bytes_read > ALimit;
}

std::string OpeningLimitText(const std::string& AFileName, int64_t ALimit) {
    return AFileName + ": no media found in the first " + std::to_string(ALimit >> 20) +
           " MiB read (the opening's limit)";
}

AVDictionary** StreamInfoOptions(AVFormatContext* AContext, const AVDictionary* AOptions) {
    if (!AContext->nb_streams) return nullptr;
    // The array starts zeroed, so if a later stream raises, the cleanup can walk all entries,
    // including those not yet filled.
    auto** list = static_cast<AVDictionary**>(
        av::util.av_calloc(AContext->nb_streams, sizeof(AVDictionary*)));
    if (!list) RaiseErrorCode(nullptr, AVERROR(ENOMEM));
    try {
        for (unsigned i = 0; i < AContext->nb_streams; ++i) {
            AVStream* st = AContext->streams[i];
            list[i] = CodecOptionsForStream(AOptions, st->codecpar->codec_id, AContext, st, nullptr);
        }
    } catch (...) {
        FreeStreamInfoOptions(list, AContext->nb_streams);
        throw;
    }
    return list;
}

// ACount must be the stream count at the time of allocation: analysis can add streams, and a
// larger count would run past the array.
void FreeStreamInfoOptions(AVDictionary**& AOptions, unsigned ACount) {
    if (!AOptions) return;
    for (unsigned i = 0; i < ACount; ++i) av::util.av_dict_free(&AOptions[i]);
    av::util.av_freep(&AOptions);
}

// Specifiers that differ only in the stream collapse: "b:v"=2M followed by "b:a"=128k leaves
// "b"=128k.
AVDictionary* RemoveSpecifiers(const AVDictionary* ADict) {
    AVDictionary* result = nullptr;
    for (const AVDictionaryEntry* e = nullptr;
         (e = av::util.av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX));) {
        std::string key = e->key;
        if (size_t colon = key.find(':'); colon != std::string::npos) key.resize(colon);
        if (av::util.av_dict_set(&result, key.c_str(), e->value, 0) < 0) {
            av::util.av_dict_free(&result);
            RaiseErrorCode(nullptr, AVERROR(ENOMEM));
        }
    }
    return result;
}

} // namespace vexmo
