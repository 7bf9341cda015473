#include "components/JoinerFile.h"

#include "components/DecoderState.h"

namespace vexmo {

namespace {

// Whether a picture stream has a size or a sound stream a rate and channels: what the
// probe of a decodable file finds.
bool HasDecodableStream(const AVFormatContext* AFile) {
    for (unsigned i = 0; i < AFile->nb_streams; ++i) {
        const AVCodecParameters* par = AFile->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->ch_layout.nb_channels > 0)
            return true;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0 && par->height > 0) return true;
    }
    return false;
}

} // namespace

bool TJoinerFile::LoadDescribed(const TPathFileName& AFileName, std::unique_ptr<TDescribedFile> ADescribed) {
    if (!ADescribed || !ADescribed->Context || AFileName != ADescribed->Context->url ||
        !HasDecodableStream(ADescribed->Context.get()))
        return false;
    FState->FLibraryUse.Require(DecoderLibraries);
    CloseFile();
    FState->FLastErrMsg.clear();
    FCmdOptions.clear();
    FState->FDescribed = std::move(ADescribed);
    FState->FFileHandle = FState->FDescribed->Context.get();
    RefreshStreamInfo();
    return true;
}

} // namespace vexmo
