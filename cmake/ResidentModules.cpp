// Linked into every program of a sanitizer build.
//
// The system libraries that load modules of their own unload them again before the
// process ends: the Vulkan loader its driver, the OpenCL loader and pocl their device
// modules.  A leak scan at exit then sees the memory those modules still reach from their
// globals as lost, and names the module that allocated it "<unknown module>", which no
// suppression can match.  A program defines dlclose itself, ahead of every library, and
// keeps every module mapped until exit: the scan then counts what a module's globals reach
// as reachable and names the module of whatever is still lost.  The library's own loader
// already opens the media libraries resident in these builds, so it loses nothing either.
#include <dlfcn.h>

extern "C" int dlclose(void*) noexcept {
    return 0;
}
