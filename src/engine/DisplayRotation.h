#pragma once
// How pictures are turned upright from their display matrix, as a player shows them: the
// one rule of the engine's automatic rotation and of the joiner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexmo {

// A filter and its arguments (none: nullptr).
struct TRotationStep {
    const char* Filter;
    const char* Args;
};

// The clockwise angle (0..360) that turns the pictures of AMatrix upright: the matrix
// turns counterclockwise.  0 without a matrix.
double UprightDegrees(const int32_t* AMatrix);

// The filters that turn pictures of AMatrix upright, when ADegrees (UprightDegrees of the
// matrix) is within a degree of a quarter turn, a flip included; empty for any other
// angle (which needs the free "rotate" filter) and for a matrix that changes nothing.
std::vector<TRotationStep> QuarterTurnSteps(const int32_t* AMatrix, double ADegrees);

// How players show pictures of AMatrix (ASize bytes): "turned 90 degrees clockwise",
// "mirrored", both, or "" for pictures shown as they are stored (no matrix included).
std::string ShownTurnText(const int32_t* AMatrix, size_t ASize);

} // namespace vexmo
