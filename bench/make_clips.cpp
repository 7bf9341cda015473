// Makes the benchmark's input clips: 60 s of 640x480 H.264 video at 25 fps, pictures full
// of moving detail, with a stereo AAC track; one clip per path given (each with its own
// tone).  --seconds and --size change the length and the picture size.
//
//   bench_make_clips [--seconds S] [--size WxH] OUT.mp4...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "support/MediaGenerator.h"

int main(int argc, char** argv) {
    int seconds = 60, width = 640, height = 480, first = 1;
    for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
        if (std::strcmp(argv[first], "--seconds") == 0)
            seconds = std::atoi(argv[first + 1]);
        else if (std::strcmp(argv[first], "--size") != 0 || std::sscanf(argv[first + 1], "%dx%d", &width, &height) != 2)
            break;
    }
    if (first >= argc || argv[first][0] == '-' || seconds <= 0 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: bench_make_clips [--seconds S] [--size WxH] OUT.mp4...\n");
        return 2;
    }
    try {
        for (int i = first; i < argc; ++i) {
            vexmo::test::TMediaSpec clip;
            clip.VideoCodec = "libx264";
            clip.Width = width;
            clip.Height = height;
            clip.FrameRate = {25, 1};
            clip.FrameCount = seconds * 25;
            clip.GopSize = 250;
            clip.MaxBFrames = 2;
            clip.MovingTexture = true;
            clip.VideoBitRate = 2000000;
            clip.Audio[0].Codec = "aac";
            clip.Audio[0].ToneHz = 440.0 + 110.0 * (i - first + 1);
            vexmo::test::MakeMedia(argv[i], clip);
            std::printf("made %s\n", argv[i]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_make_clips: %s\n", e.what());
        return 1;
    }
    return 0;
}
