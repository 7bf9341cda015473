#pragma once
// Helpers for tests that configure whole engine tasks (inputs, outputs, filter graphs)
// over generated media.
#include <string>

#include "engine/CustomFFmpeg.h"
#include "support/EngineTestSupport.h"
#include "support/MediaSet.h"

namespace vexmo::test {

// APath as one argument of an option string: in double quotes, inner quotes escaped.
std::string Quoted(const std::string& APath);

// Input stream AStream of input AFile, output stream AStream of output AFile.
TInputStream* InputStream(TBaseFFmpeg& AEngine, int AFile, int AStream);
TOutputStream* OutputStream(TBaseFFmpeg& AEngine, int AFile, int AStream);
// The codec type of an output stream.
AVMediaType OutputType(TBaseFFmpeg& AEngine, int AFile, int AStream);

// The media every engine task test uses, made on first use in one folder:
//   "av.mp4"      64x48 mpeg4 video, one stereo aac stream
//   "multi.mkv"   video, a stereo and a 6-channel audio stream (the second marked
//                 default, "language"=eng/ger), a subtitle stream, chapters at
//                 0-400-800-1000 ms, global metadata title/artist
//   "video.mp4"   video only (a single-stream file)
//   "attached.mkv" video and an attachment "glyph data" whose filename tag is
//                 "../fonts/font.ttf"
//   "subs.mkv"    a subtitle stream only
//   "big.mkv"     128x96 video only
//   "tone.wav"    audio only
//   "still.png"   one picture
TMediaSet& TaskMedia();

} // namespace vexmo::test
