#pragma once
// Codec options of an option string, picked per stream: an option applies to a stream
// when its stream specifier (the text after ':') matches the stream and the stream's
// decoder (or the generic codec class) knows it for decoding that media type.
#include <vector>

#include "runtime/AVPtr.h"

namespace vexmo {

// The options of AOptions that apply to decoding AStream with ACodec (nullptr: the
// default decoder of the stream's codec).
TDictionaryPtr FilterCodecOptions(const AVDictionary* AOptions, AVFormatContext* AContext, AVStream* AStream,
                                  const AVCodec* ACodec);

// One dictionary per stream of a context, as the stream probing takes them.
class TStreamOptionList {
public:
    explicit TStreamOptionList(size_t ACount) : FDicts(ACount) {}
    TStreamOptionList(TStreamOptionList&&) = default;
    ~TStreamOptionList();
    TStreamOptionList(const TStreamOptionList&) = delete;
    TStreamOptionList& operator=(const TStreamOptionList&) = delete;
    // nullptr for a context without streams.
    AVDictionary** Pointers() { return FDicts.empty() ? nullptr : FDicts.data(); }
    AVDictionary*& operator[](size_t AIndex) { return FDicts[AIndex]; }

private:
    std::vector<AVDictionary*> FDicts;
};

TStreamOptionList StreamCodecOptions(AVFormatContext* AContext, const AVDictionary* AOptions);

} // namespace vexmo
