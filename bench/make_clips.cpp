// Makes input clips for the benchmark and the demo: by default 60 s of 640x480 H.264
// video at 25 fps, pictures full of moving detail, with a stereo AAC track; one clip per
// path given (each with its own tone).  --seconds, --size and --rate change the length,
// the picture size and the frame rate; --no-sound leaves the sound out.
//
//   bench_make_clips [--seconds S] [--size WxH] [--rate N[/D]] [--no-sound] OUT.mp4...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "support/MediaGenerator.h"

namespace {

struct TClipArgs {
    int Seconds = 60, Width = 640, Height = 480;
    AVRational Rate{25, 1};
    bool Sound = true;
    int First = 1;  // index of the first output path
};

// The options before the paths; false for one that is unknown or has no valid value.
bool ParseArgs(int argc, char** argv, TClipArgs& AArgs) {
    int& i = AArgs.First;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--no-sound") == 0) {
            AArgs.Sound = false;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* name = argv[i];
        const char* value = argv[++i];
        if (std::strcmp(name, "--seconds") == 0) {
            AArgs.Seconds = std::atoi(value);
        } else if (std::strcmp(name, "--size") == 0) {
            if (std::sscanf(value, "%dx%d", &AArgs.Width, &AArgs.Height) != 2) return false;
        } else if (std::strcmp(name, "--rate") == 0) {
            AArgs.Rate.den = 1;
            if (std::sscanf(value, "%d/%d", &AArgs.Rate.num, &AArgs.Rate.den) < 1) return false;
        } else {
            return false;
        }
    }
    return AArgs.Seconds > 0 && AArgs.Width > 0 && AArgs.Height > 0 && AArgs.Rate.num > 0 && AArgs.Rate.den > 0;
}

} // namespace

int main(int argc, char** argv) {
    TClipArgs args;
    if (!ParseArgs(argc, argv, args) || args.First >= argc) {
        std::fprintf(stderr,
                     "usage: bench_make_clips [--seconds S] [--size WxH] [--rate N[/D]] [--no-sound] OUT.mp4...\n");
        return 2;
    }
    try {
        for (int i = args.First; i < argc; ++i) {
            vexmo::test::TMediaSpec clip;
            clip.VideoCodec = "libx264";
            clip.Width = args.Width;
            clip.Height = args.Height;
            clip.FrameRate = args.Rate;
            clip.FrameCount = static_cast<int>(static_cast<int64_t>(args.Seconds) * args.Rate.num / args.Rate.den);
            clip.GopSize = 250;
            clip.MaxBFrames = 2;
            clip.MovingTexture = true;
            clip.VideoBitRate = 2000000;
            if (args.Sound) {
                clip.Audio[0].Codec = "aac";
                clip.Audio[0].ToneHz = 440.0 + 110.0 * (i - args.First + 1);
            } else {
                clip.Audio.clear();
            }
            vexmo::test::MakeMedia(argv[i], clip);
            std::printf("made %s\n", argv[i]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_make_clips: %s\n", e.what());
        return 1;
    }
    return 0;
}
