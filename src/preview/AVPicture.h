#pragma once
// The plane layout of a picture, as the media library's image routines take it.
#include <cstdint>

namespace vexmo {

/// A picture: up to 8 plane pointers and their line sizes (bytes per row).
struct TAVPicture {
    uint8_t* data[8] = {};  ///< the planes; unused ones nullptr
    int linesize[8] = {};   ///< bytes per row of each plane
};

} // namespace vexmo
