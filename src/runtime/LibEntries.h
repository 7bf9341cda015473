#pragma once
// Typed entry-point tables of the libraries the loader manages.  One table per library;
// every member is a function reference of the exact type of the header declaration,
// empty until the loader resolves it.  Code calls the libraries only through these
// tables, for example av::codec.avcodec_open2(...).
//
// The media libraries' lists live in runtime/entries/*.inc (scripts/gen-entries.py); the
// sound library's table is in runtime/SDLEntries.h, for the code that plays sound.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "runtime/FFHeaders.h"

namespace vexmo::av {

// Deprecated functions keep their place in the tables: the libraries still export them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define VX_ENTRY(name) decltype(&::name) name = nullptr;

struct TAvUtilEntries {
#include "runtime/entries/avutil.inc"
};
struct TSwScaleEntries {
#include "runtime/entries/swscale.inc"
};
struct TSwResampleEntries {
#include "runtime/entries/swresample.inc"
};
struct TAvCodecEntries {
#include "runtime/entries/avcodec.inc"
};
struct TAvFormatEntries {
#include "runtime/entries/avformat.inc"
    // Present only in specially built format libraries that carry an in-memory protocol
    // whose read callback can be set and reset; optional.
    void (*av_set_memory_protocol_callback)(void* opaque,
                                            int (*read)(void*, uint8_t*, int)) = nullptr;
    void (*av_reset_memory_protocol_callback)(void) = nullptr;
};
struct TAvFilterEntries {
#include "runtime/entries/avfilter.inc"
};
struct TAvDeviceEntries {
#include "runtime/entries/avdevice.inc"
};

// The C run-time functions used for formatting and file access (library myUtil).
struct TMyUtilEntries {
#include "runtime/entries/myutil.inc"
};

// The audio tempo library: known by name and loadable; nothing calls into it.
struct TSoundTouchEntries {};

#undef VX_ENTRY
#pragma GCC diagnostic pop

extern TAvUtilEntries util;
extern TSwScaleEntries sws;
extern TSwResampleEntries swr;
extern TAvCodecEntries codec;
extern TAvFormatEntries format;
extern TAvFilterEntries filter;
extern TAvDeviceEntries device;
extern TMyUtilEntries libc;
extern TSoundTouchEntries soundtouch;

} // namespace vexmo::av
