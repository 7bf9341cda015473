#include "components/JoinerRotation.h"

#include <cmath>
#include <cstdint>

#include "runtime/LibEntries.h"

namespace vexmo {

TJoinRotation JoinRotationOf(const TDERevedor& ADecoder) {
    TJoinRotation rotation;
    const AVFormatContext* file = ADecoder.FileHandle();
    const int index = ADecoder.FirstVideoStreamIndex();
    if (!file || index < 0 || index >= static_cast<int>(file->nb_streams)) return rotation;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av::format.av_stream_get_side_data(file->streams[index], AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return rotation;
    // The matrix turns counterclockwise; the pictures are turned back clockwise.
    const double angle = -std::round(av::util.av_display_rotation_get(matrix));
    const int degrees = static_cast<int>(std::lround(angle - 360 * std::floor(angle / 360))) % 360;
    if (degrees == 90) {
        rotation.Filter = matrix[3] > 0 ? "transpose=cclock_flip" : "transpose=clock";
    } else if (degrees == 180) {
        if (matrix[0] < 0) rotation.Filter = "hflip";
        if (matrix[4] < 0) rotation.Filter += rotation.Filter.empty() ? "vflip" : ",vflip";
    } else if (degrees == 270) {
        rotation.Filter = matrix[3] < 0 ? "transpose=clock_flip" : "transpose=cclock";
    } else {
        return rotation;
    }
    rotation.Degrees = degrees;
    return rotation;
}

} // namespace vexmo
