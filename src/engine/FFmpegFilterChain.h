#pragma once
// Building blocks shared by the filter graph units: creating and linking the filters
// that the engine inserts around a parsed graph description.
#include <cstdint>
#include <string>

#include "engine/EngineRecords.h"

namespace vexmo {

class TBaseFFmpeg;

// The end of a filter chain under construction: the filter and its output pad.
struct TChainEnd {
    AVFilterContext* filter;
    int pad;
};

// Creates the filter AFilterName (instance AInstance, arguments AArgs or none) in
// AGraph, links AEnd to its first input and makes it the new end.  0 or a negative code
// (a missing filter is AVERROR_FILTER_NOT_FOUND).
int InsertFilter(AVFilterGraph* AGraph, TChainEnd& AEnd, const char* AFilterName,
                 const std::string& AInstance, const char* AArgs);

// Inserts "trim" (video) or "atrim" (audio) limiting the chain to AStart (none:
// AV_NOPTS_VALUE) and ADuration (unlimited: INT64_MAX), both in microseconds.  Nothing
// is inserted when there is no limit.
int AddTrimFilter(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph, TChainEnd& AEnd, bool AVideo,
                  int64_t AStart, int64_t ADuration, const std::string& AInstance);

// The media type of the pad an open input or output of a parsed graph names.
AVMediaType PadMediaType(const AVFilterInOut* APad, bool AInput);

// Configures the source of AFilter and links it to the open input APad.
int ConfigureInputFilter(TBaseFFmpeg& AEngine, TFilterGraph* AGraph, TInputFilter* AFilter,
                         AVFilterInOut* APad);
// Configures the sink of AFilter with the output stream's constraints and links the open
// output APad to it.
int ConfigureOutputFilter(TBaseFFmpeg& AEngine, TFilterGraph* AGraph, TOutputFilter* AFilter,
                          AVFilterInOut* APad);

// The display rotation in degrees (0..360) of a display matrix, 0 without one; logs a
// warning for angles that are not a multiple of 90.
double DisplayRotationDegrees(TBaseFFmpeg& AEngine, const int32_t* AMatrix);

} // namespace vexmo
