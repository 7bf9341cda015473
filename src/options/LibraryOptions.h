#pragma once
// Options the option table does not know are offered to the media libraries: codec,
// format (including the system's own formats), scaler and resampler options, collected
// into the dictionaries of the record header (TDefaultOptions::def_opts).
#include <string>

#include "options/OptionDef.h"

namespace vexmo {

// Takes AOpt=AArg into the dictionaries of the record.  0 when taken,
// OPT_ERROR_OPTION_NOT_FOUND when no library knows it, -22 for the scaler's size and
// format options.  Also the handler of the "AVOption passthrough" entry.
int ApplyLibraryOption(void* ARec, const char* AOpt, const char* AArg);
// The same without the report of a name no library knows ("Invalid option '%s' found"),
// for a caller that may still take the name otherwise; ReportUnknownLibraryOption makes it.
int TryLibraryOption(void* ARec, const char* AOpt, const char* AArg);
void ReportUnknownLibraryOption(void* ARec, const char* AOpt);

// AArg as a thread count for the option AOpt: a number above MaxThreadCount() becomes
// that bound, with a warning naming the option; any other text stays as it is (the
// library reads "auto" and refuses what it cannot read).  Thousands of threads would
// each take a stack and a codec's or filter's copy of its buffers.
std::string BoundedThreadCount(void* ALogCtx, const char* AOpt, const char* AArg);

// The entry "AVOption passthrough" (OF_ARG, handler ApplyLibraryOption) used for names
// that a table lacks.
const TOptionDef* PassthroughOptionDef();

} // namespace vexmo
