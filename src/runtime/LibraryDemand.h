#pragma once
// Look-ups that the device library may answer when the process loads it on demand
// (TFFLoader::SetLoadOnDemand): a name that misses is looked up again once it is open.
// (Code that makes a filter graph asks the loader for the filter library itself.)
#include "runtime/FFHeaders.h"
#include "runtime/FFLoader.h"

namespace vexmo {

// Opens the device library when it is loaded but not open yet, so that the format
// library lists its devices and their options; true when that made a difference (a
// look-up that missed is worth another try).  False, the reason logged once, when it
// cannot be opened.
bool OpenPendingDevices();

// Opens every library that is loaded but not open yet, for the listings and the help
// that show what all of them hold; a library that cannot be opened is logged once.
void OpenPendingLibraries();

// The input format named AName, a device's included.
const AVInputFormat* FindInputFormat(const char* AName);
// The output format named AName, a device's included.
const AVOutputFormat* FindOutputFormat(const char* AName);

} // namespace vexmo
