// frame_hook: converts media with the encoder component and draws on every picture it
// encodes: a time bar along the bottom, white up to the picture's time and dark grey
// after it.
//
//     frame_hook "OPTIONS" [SECONDS]
//     frame_hook "-i in.mp4 -c:v mpeg4 -y out.mp4" 10
//
// SECONDS is the time the bar takes to reach the right edge (10 when left out).  The
// output video hook hands the handler each picture as a 32-bit bitmap (blue, green, red,
// alpha per pixel); setting Update sends the drawn bitmap to the encoder instead of the
// picture.  The hook runs on the conversion thread, which waits for it: keep it short.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "components/FFEncode.h"
#include "preview/Bitmap.h"

using namespace vexmo;

namespace {

// Paints the rectangle [AX0, AX1) x [AY0, AY1) of a 32-bit bitmap in one grey level.
void FillRect(TBitmap& ABitmap, int AX0, int AY0, int AX1, int AY1, uint8_t AGrey) {
    for (int y = AY0; y < AY1; ++y) {
        uint8_t* pixel = ABitmap.ScanLine(y) + 4 * AX0;
        for (int x = AX0; x < AX1; ++x, pixel += 4) {
            pixel[0] = pixel[1] = pixel[2] = AGrey;
            pixel[3] = 255;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "Usage: %s \"OPTIONS\" [SECONDS]\n", argv[0]);
        return 2;
    }
    double barSeconds = 10.0;
    if (argc == 3) {
        char* end = nullptr;
        barSeconds = std::strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0') barSeconds = 0;  // not wholly a number
    }
    if (!(barSeconds > 0)) {
        std::fprintf(stderr, "SECONDS must be a positive number: %s\n", argv[2]);
        return 2;
    }

    // What the terminate handler reports, declared before the encoder that calls it.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false, finished = false;
    std::string error;

    TRURorerev encoder;
    if (!encoder.LoadAVLib("")) {
        std::fprintf(stderr, "cannot load the media libraries: %s\n", encoder.LastErrMsg().c_str());
        return 1;
    }
    // Events on the conversion threads: the main thread only waits for the end.
    encoder.SetTriggerEventInMainThread(false);

    // The task connects the encoder's output video hook.
    //! [hook]
    TEventOptions events;
    events.VideoOutputHook = true;
    if (encoder.AddTask(std::string("-hide_banner ") + argv[1], &events) < 0) {
        std::fprintf(stderr, "cannot set up the conversion: %s\n", encoder.LastErrMsg().c_str());
        return 1;
    }

    encoder.SetOnOutputVideoHook([barSeconds](TObject*, PHookInfo AInfo) {
        TBitmap& bitmap = *AInfo->Bitmap;
        const int w = bitmap.Width(), h = bitmap.Height();
        // PTS is in microseconds from the output's start.
        const double seconds = AInfo->PTS / 1e6;
        const int barEnd = seconds >= barSeconds ? w : static_cast<int>(w * seconds / barSeconds);
        FillRect(bitmap, 0, h - h / 8, barEnd, h, 255);
        FillRect(bitmap, barEnd, h - h / 8, w, h, 48);
        AInfo->Update = true;
    });
    //! [hook]

    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        std::lock_guard<std::mutex> guard(lock);
        if (AInfo.TaskIndex < 0) {
            done = true;
            ended.notify_all();
        } else {
            finished = AInfo.Finished && !AInfo.Exception;
            error = AInfo.ExceptionMsg;
        }
    });

    encoder.Start(1);
    std::unique_lock<std::mutex> guard(lock);
    ended.wait(guard, [&] { return done; });
    if (!finished) {
        std::fprintf(stderr, "the conversion failed: %s\n", error.empty() ? "it did not finish" : error.c_str());
        return 1;
    }
    return 0;
}
