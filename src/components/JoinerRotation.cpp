#include "components/JoinerRotation.h"

#include <cmath>
#include <cstdint>

#include "engine/DisplayRotation.h"
#include "runtime/LibEntries.h"

namespace vexmo {

TJoinRotation JoinRotationOf(const TDERevedor& ADecoder) {
    TJoinRotation rotation;
    const AVFormatContext* file = ADecoder.FileHandle();
    const int index = ADecoder.FirstVideoStreamIndex();
    if (!file || index < 0 || index >= static_cast<int>(file->nb_streams)) return rotation;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av::format.av_stream_get_side_data(file->streams[index], AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    const double degrees = UprightDegrees(matrix);
    for (const TRotationStep& step : QuarterTurnSteps(matrix, degrees)) {
        if (!rotation.Filter.empty()) rotation.Filter += ",";
        rotation.Filter += step.Filter;
        if (step.Args) rotation.Filter += std::string("=") + step.Args;
    }
    if (!rotation.Filter.empty()) rotation.Degrees = static_cast<int>(std::lround(degrees / 90)) % 4 * 90;
    return rotation;
}

} // namespace vexmo
