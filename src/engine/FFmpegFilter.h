#pragma once
// Filter graphs between the decoders and the encoders of an engine.
//
// A simple graph belongs to one encoded output stream (one input, one output; its
// description is the stream's -vf/-af text).  A complex graph comes from -filter_complex
// and may have any number of inputs, bound to input streams by their labels, and outputs
// that become output streams.  The records are created while the option string is
// applied; the library graph is built by ConfigureFilterGraph once every input knows its
// frame parameters, and is built again when they change.
#include <string>

#include "engine/EngineRecords.h"

namespace vexmo {

class TBaseFFmpeg;

// ---- records (option parsing) ----

// Appends a simple graph feeding AOst from AIst to the engine's graphs.  Raises the
// engine's error when memory runs out.
int CreateSimpleGraph(TBaseFFmpeg& AEngine, TInputStream* AIst, TOutputStream* AOst);
// Parses the description of the complex graph AGraph, binds each open input pad to an
// input stream and creates an output filter for each open output pad.  0 or the
// library's parse error; binding errors raise.
int NewComplexGraph(TBaseFFmpeg& AEngine, TFilterGraph* AGraph);
// Raises "Filter %s has an unconnected output" for the first graph output that has no
// output stream.
void VerifyFilterOutputsBound(TBaseFFmpeg& AEngine);

bool IsSimpleGraph(const TFilterGraph* AGraph);
// "filter:pad" for a filter with one pad on that side, else the filter's name.
std::string DescribeFilterLink(const AVFilterInOut* APad, bool AInput);

// Takes the frame parameters that the source of AFilter is configured from.
int TakeInputFilterParameters(TInputFilter* AFilter, const AVFrame* AFrame);

// ---- the library graph (conversion thread) ----

// Builds the library graph of AGraph from its description and the parameters of its
// inputs.  0 or a negative code; on failure the library graph is gone and the records
// stay, so a later attempt can configure again.
int ConfigureFilterGraph(TBaseFFmpeg& AEngine, TFilterGraph* AGraph);
// Frees the library graph and forgets the filter contexts that belonged to it.
void CleanupFilterGraph(TFilterGraph* AGraph);

} // namespace vexmo
