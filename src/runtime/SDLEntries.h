#pragma once
// The entry-point table of the sound library (SDL2), kept apart from the media libraries'
// tables so that SDL's headers reach only the code that plays sound and the loader.
#include <SDL2/SDL.h>

namespace vexmo::av {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define VX_ENTRY(name) decltype(&::name) name = nullptr;

// The audio API of SDL2, used by the wave player.
struct TSDL2Entries {
#include "runtime/entries/sdl2.inc"
};

#undef VX_ENTRY
#pragma GCC diagnostic pop

extern TSDL2Entries sdl;

} // namespace vexmo::av
