// -force_key_frames of encoded video streams: "source", "source_no_drop", an
// expression ("expr:...") or a list of times where "chapters[+-offset]" stands for the
// chapter starts of the output.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegMuxInit.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "engine/FileOptions.h"
#include "engine/PerStreamOptions.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// Fills the kf record of each encoded video stream from its forced-keyframe option.
// ProcessForcedKeyFrames finds the option text per stream and chooses one of three forms: a source
// mode, a parsed expression with its starting values, or a list. A list is cut up by SplitList and
// turned by ParseKeyframeTimes into a sorted array of microseconds. Chapter items read the
// chapters of the output context, so those must be in place first.
const char* const KeyframeExprNames[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};

std::vector<std::string> SplitList(const char* AText) {
    std::vector<std::string> items;
    std::string cur;
    for (const char* p = AText;; ++p) {
        if (*p == ',' || *p == 0) {
            items.push_back(cur);
            cur.clear();
            // Tested after the push, so the last item is kept. "a,,b" gives three items with an
            // empty middle one, and an empty text still gives one empty item.
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return items;
}

// The times of the list in microseconds, sorted.
void ParseKeyframeTimes(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TMuxer* AMux, TOutputStream& AOst,
                        const char* AText) {
    std::vector<int64_t> times;
    const AVFormatContext* oc = AMux->fmt_ctx.get();
    for (const std::string& item : SplitList(AText)) {
        if (item.compare(0, 8, "chapters") == 0) {
            int64_t offset = item.size() > 8 ? ParseTimeOrRaise(&AOptions, "force_key_frames", item.c_str() + 8, true) : 0;
            // Checked before the chapters are added, because the total ends up in nb_pts, an int.
            if (times.size() + oc->nb_chapters > INT_MAX) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
            for (unsigned i = 0; i < oc->nb_chapters; ++i) {
                const AVChapter* c = oc->chapters[i];
                // A chapter starting at 5000 in a 1/1000 time base becomes 5000000; "chapters-0.1"
                // moves it to 4900000.
                times.push_back(av::util.av_rescale_q(c->start, c->time_base, AV_TIME_BASE_Q) + offset);
            }
        } else {
            times.push_back(ParseTimeOrRaise(&AOptions, "force_key_frames", item.c_str(), true));
        }
    }
    std::sort(times.begin(), times.end());
    // "chapters" alone on an output without chapters gives no times. Asking for at least one
    // element keeps a null result meaning only that memory ran out.
    AOst.kf.pts.reset(static_cast<int64_t*>(av::util.av_malloc_array(times.size() ? times.size() : 1, sizeof(int64_t))));
    if (!AOst.kf.pts) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    std::copy(times.begin(), times.end(), AOst.kf.pts.get());
    AOst.kf.nb_pts = static_cast<int>(times.size());
}

} // namespace

int ProcessForcedKeyFrames(TMuxer* AMux, TFileOptions& AOptions) {
    TBaseFFmpeg& engine = *AMux->engine;
    for (int i = 0; i < AMux->nb_streams; ++i) {
        TOutputStream& ost = *AMux->streams[i];
        if (!ost.enc_ctx || ost.st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const char* spec = nullptr;
        GetPerStreamOption("forced_key_frames_str", spec, AMux->fmt_ctx.get(), ost.st, AOptions);
        if (!spec) continue;
        // The two source modes must match as whole words. Text that fits no earlier form is read
        // as a list, where a bad time raises.
        if (std::strcmp(spec, "source") == 0) {
            ost.kf.type_ = 1;
        } else if (std::strcmp(spec, "source_no_drop") == 0) {
            ost.kf.type_ = 2;
        } else if (std::strncmp(spec, "expr:", 5) == 0) {
            int ret = av::util.av_expr_parse(InOut(ost.kf.pexpr), spec + 5, KeyframeExprNames, nullptr, nullptr,
                                             nullptr, nullptr, 0, nullptr);
            if (ret < 0) {
                FFLogger().Log(&engine, llError, "Invalid force_key_frames expression \"%s\"", spec + 5);
                return ret;
            }
            // The indexes follow the order of KeyframeExprNames, so both must change together. NAN
            // says that no frame has been forced yet, which an expression can test with isnan; t,
            // index 4, gets no value here.
            ost.kf.expr_const_values[0] = 0;  // n
            ost.kf.expr_const_values[1] = 0;  // n_forced
            ost.kf.expr_const_values[2] = NAN;  // prev_forced_n
            ost.kf.expr_const_values[3] = NAN;  // prev_forced_t
        } else {
            ost.kf.pts.reset();
            ParseKeyframeTimes(engine, AOptions, AMux, ost, spec);
        }
    }
    return 0;
}

} // namespace vexmo
