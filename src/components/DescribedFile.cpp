#include "components/DescribedFile.h"

#include <cstring>

namespace vexmo {

namespace {

bool CopyDictionary(AVDictionary** ADst, const AVDictionary* ASrc) {
    return !ASrc || av::util.av_dict_copy(ADst, ASrc, 0) >= 0;
}

bool CopyStream(AVFormatContext* ADst, const AVStream* ASrc) {
    AVStream* st = av::format.avformat_new_stream(ADst, nullptr);
    if (!st || av::codec.avcodec_parameters_copy(st->codecpar, ASrc->codecpar) < 0) return false;
    st->id = ASrc->id;
    st->time_base = ASrc->time_base;
    st->start_time = ASrc->start_time;
    st->duration = ASrc->duration;
    st->nb_frames = ASrc->nb_frames;
    st->disposition = ASrc->disposition;
    st->sample_aspect_ratio = ASrc->sample_aspect_ratio;
    st->avg_frame_rate = ASrc->avg_frame_rate;
    st->r_frame_rate = ASrc->r_frame_rate;
    for (int i = 0; i < ASrc->nb_side_data; ++i) {
        const AVPacketSideData& side = ASrc->side_data[i];
        uint8_t* data = av::format.av_stream_new_side_data(st, side.type, side.size);
        if (!data) return false;
        std::memcpy(data, side.data, side.size);
    }
    return CopyDictionary(&st->metadata, ASrc->metadata);
}

bool CopyChapters(AVFormatContext* ADst, const AVFormatContext* ASrc) {
    if (ASrc->nb_chapters == 0) return true;
    ADst->chapters = static_cast<AVChapter**>(av::util.av_mallocz(ASrc->nb_chapters * sizeof(AVChapter*)));
    if (!ADst->chapters) return false;
    for (unsigned i = 0; i < ASrc->nb_chapters; ++i) {
        const AVChapter* from = ASrc->chapters[i];
        auto* chapter = static_cast<AVChapter*>(av::util.av_mallocz(sizeof(AVChapter)));
        if (!chapter) return false;
        ADst->chapters[ADst->nb_chapters++] = chapter;
        chapter->id = from->id;
        chapter->time_base = from->time_base;
        chapter->start = from->start;
        chapter->end = from->end;
        if (!CopyDictionary(&chapter->metadata, from->metadata)) return false;
    }
    return true;
}

bool CopyPrograms(AVFormatContext* ADst, const AVFormatContext* ASrc) {
    for (unsigned i = 0; i < ASrc->nb_programs; ++i) {
        const AVProgram* from = ASrc->programs[i];
        AVProgram* program = av::format.av_new_program(ADst, from->id);
        if (!program || !CopyDictionary(&program->metadata, from->metadata)) return false;
        for (unsigned k = 0; k < from->nb_stream_indexes; ++k)
            av::format.av_program_add_stream_index(ADst, from->id, from->stream_index[k]);
    }
    return true;
}

} // namespace

std::unique_ptr<TDescribedFile> DescribeFile(const AVFormatContext* AOpen) {
    auto described = std::make_unique<TDescribedFile>();
    described->Context.reset(av::format.avformat_alloc_context());
    AVFormatContext* ic = described->Context.get();
    if (!ic) return nullptr;
    for (unsigned i = 0; i < AOpen->nb_streams; ++i) {
        AVStream* st = AOpen->streams[i];
        if (!CopyStream(ic, st)) return nullptr;
        described->FrameRates.push_back(av::format.av_guess_frame_rate(const_cast<AVFormatContext*>(AOpen), st, nullptr));
    }
    if (!CopyChapters(ic, AOpen) || !CopyPrograms(ic, AOpen) || !CopyDictionary(&ic->metadata, AOpen->metadata))
        return nullptr;
    ic->url = av::util.av_strdup(AOpen->url ? AOpen->url : "");
    if (!ic->url) return nullptr;
    // Only the format's names are read through it: the context has no private data of the
    // format and is never read or closed as an input.
    ic->iformat = AOpen->iformat;
    ic->start_time = AOpen->start_time;
    ic->duration = AOpen->duration;
    ic->bit_rate = AOpen->bit_rate;
    return described;
}

bool SameStreams(const AVFormatContext* AOne, const AVFormatContext* AOther) {
    if (AOne->nb_streams != AOther->nb_streams) return false;
    for (unsigned i = 0; i < AOne->nb_streams; ++i) {
        const AVCodecParameters* one = AOne->streams[i]->codecpar;
        const AVCodecParameters* other = AOther->streams[i]->codecpar;
        if (one->codec_type != other->codec_type || one->codec_id != other->codec_id) return false;
    }
    return true;
}

} // namespace vexmo
