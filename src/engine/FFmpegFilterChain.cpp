#include "engine/FFmpegFilterChain.h"

#include <cmath>

#include "engine/BaseFFmpeg.h"
#include "engine/DisplayRotation.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

int InsertFilter(AVFilterGraph* AGraph, TChainEnd& AEnd, const char* AFilterName,
                 const std::string& AInstance, const char* AArgs) {
    const AVFilter* filter = av::filter.avfilter_get_by_name(AFilterName);
    if (!filter) return AVERROR_FILTER_NOT_FOUND;
    AVFilterContext* ctx = nullptr;
    int ret = av::filter.avfilter_graph_create_filter(&ctx, filter, AInstance.c_str(), AArgs,
                                                      nullptr, AGraph);
    if (ret < 0) return ret;
    ret = av::filter.avfilter_link(AEnd.filter, AEnd.pad, ctx, 0);
    if (ret < 0) return ret;
    AEnd = {ctx, 0};
    return 0;
}

int AddTrimFilter(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph, TChainEnd& AEnd, bool AVideo,
                  int64_t AStart, int64_t ADuration, const std::string& AInstance) {
    if (ADuration == INT64_MAX && AStart == AV_NOPTS_VALUE) return 0;
    const char* name = AVideo ? "trim" : "atrim";
    const AVFilter* trim = av::filter.avfilter_get_by_name(name);
    if (!trim) {
        FFLogger().Log(&AEngine, llError, "%s filter not present, cannot limit recording time.",
                       name);
        return AVERROR_FILTER_NOT_FOUND;
    }
    // The filter is allocated without being initialised, because its limits have to be set as
    // options before avfilter_init_str below.
    AVFilterContext* ctx = av::filter.avfilter_graph_alloc_filter(AGraph, trim, AInstance.c_str());
    if (!ctx) return AVERROR(ENOMEM);
    int ret = 0;
    if (ADuration != INT64_MAX)
        ret = av::util.av_opt_set_int(ctx, "durationi", ADuration, AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0 && AStart != AV_NOPTS_VALUE)
        ret = av::util.av_opt_set_int(ctx, "starti", AStart, AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        FFLogger().Log(&AEngine, llError, "Error configuring the %s filter", name);
        return ret;
    }
    ret = av::filter.avfilter_init_str(ctx, nullptr);
    if (ret < 0) return ret;
    ret = av::filter.avfilter_link(AEnd.filter, AEnd.pad, ctx, 0);
    if (ret < 0) return ret;
    AEnd = {ctx, 0};
    return 0;
}

AVMediaType PadMediaType(const AVFilterInOut* APad, bool AInput) {
    const AVFilterContext* ctx = APad->filter_ctx;
    return av::filter.avfilter_pad_get_type(AInput ? ctx->input_pads : ctx->output_pads,
                                            APad->pad_idx);
}

double DisplayRotationDegrees(TBaseFFmpeg& AEngine, const int32_t* AMatrix) {
    const double theta = UprightDegrees(AMatrix);
    if (std::fabs(theta - 90 * std::round(theta / 90)) > 2)
        FFLogger().Log(&AEngine, llWarning,
                       "Odd rotation angle. The picture is rotated by %f degrees; please "
                       "report a sample of this file to the media library's developers.",
                       theta);
    return theta;
}

} // namespace vexmo
