#include "engine/DisplayRotation.h"

#include <cmath>

#include "runtime/LibEntries.h"

namespace vexmo {

double UprightDegrees(const int32_t* AMatrix) {
    double angle = 0;
    if (AMatrix) angle = -std::round(av::util.av_display_rotation_get(AMatrix));
    return angle - 360 * std::floor(angle / 360 + 0.9 / 360);
}

std::vector<TRotationStep> QuarterTurnSteps(const int32_t* AMatrix, double ADegrees) {
    if (!AMatrix) return {};
    // Element 3 and 0/4 tell a mirrored picture from a turned one.
    if (std::fabs(ADegrees - 90) < 1.0) return {{"transpose", AMatrix[3] > 0 ? "cclock_flip" : "clock"}};
    if (std::fabs(ADegrees - 270) < 1.0) return {{"transpose", AMatrix[3] < 0 ? "clock_flip" : "cclock"}};
    std::vector<TRotationStep> steps;
    if (std::fabs(ADegrees - 180) < 1.0) {
        if (AMatrix[0] < 0) steps.push_back({"hflip", nullptr});
        if (AMatrix[4] < 0) steps.push_back({"vflip", nullptr});
    } else if (std::fabs(ADegrees) <= 1.0 && AMatrix[4] < 0) {
        steps.push_back({"vflip", nullptr});
    }
    return steps;
}

std::string ShownTurnText(const int32_t* AMatrix, size_t ASize) {
    if (!AMatrix || ASize < 9 * sizeof(int32_t)) return "";
    // A negative determinant: the matrix mirrors the picture as well.
    const bool mirrored = static_cast<int64_t>(AMatrix[0]) * AMatrix[4] - static_cast<int64_t>(AMatrix[1]) * AMatrix[3] < 0;
    const long degrees = std::lround(UprightDegrees(AMatrix)) % 360;
    std::string shown = degrees ? "turned " + std::to_string(degrees) + " degrees clockwise" : "";
    if (mirrored) shown += degrees ? ", mirrored" : "mirrored";
    return shown;
}

} // namespace vexmo
