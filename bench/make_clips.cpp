// Makes the benchmark's input clips: 60 s of 640x480 H.264 video at 25 fps, pictures full
// of moving detail, with a stereo AAC track; one clip per path given (each with its own
// tone).
#include <cstdio>
#include <exception>

#include "support/MediaGenerator.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_make_clips OUT.mp4...\n");
        return 2;
    }
    try {
        for (int i = 1; i < argc; ++i) {
            vexmo::test::TMediaSpec clip;
            clip.VideoCodec = "libx264";
            clip.Width = 640;
            clip.Height = 480;
            clip.FrameRate = {25, 1};
            clip.FrameCount = 60 * 25;
            clip.GopSize = 250;
            clip.MaxBFrames = 2;
            clip.MovingTexture = true;
            clip.VideoBitRate = 2000000;
            clip.Audio[0].Codec = "aac";
            clip.Audio[0].ToneHz = 440.0 + 110.0 * i;
            vexmo::test::MakeMedia(argv[i], clip);
            std::printf("made %s\n", argv[i]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_make_clips: %s\n", e.what());
        return 1;
    }
    return 0;
}
