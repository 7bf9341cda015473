// join_files: joins media files, in order, into one output file with the Vexmo components
// and prints the progress of the job.
//
//     join_files [--pad COLOUR] OUTPUT FILE...
//
// A joiner component (TVEDazode) opens the files and presents them as one input, named
// "ffjoin" and its identity number, of pictures brought to one size and of sound brought
// to one format (with --pad, pictures keep their shape and the rest is filled with COLOUR,
// a name or 0xRRGGBB).  An encoder component (TRURorerev) runs one task that reads that input
// and encodes it into OUTPUT.  The encoder raises its events on the main thread, which
// serves them in WaitServingMainThread while it waits for the end.
#include <algorithm>
#include <cstdio>
#include <string>

#include "components/FFEncode.h"
#include "components/FFJoin.h"
#include "components/FFLog.h"
#include "options/FFmpegException.h"
#include "runtime/MainThread.h"

using namespace vexmo;

int main(int argc, char** argv) {
    int first = 1;  // the first argument after the options
    std::string pad;
    if (argc > 2 && std::string(argv[1]) == "--pad") {
        pad = argv[2];
        first = 3;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "Usage: %s [--pad COLOUR] OUTPUT FILE...\n", argv[0]);
        return 2;
    }
    const std::string output = argv[first];
    InitMainThread();  // this thread receives the components' events

    // Warnings and errors of the libraries and the components, on stderr as they are
    // written, on the writing thread (the main thread only waits below).
    //! [logger]
    TDAZevezo logger;
    logger.SetLogLevel(llWarning);
    logger.SetSynchronous(true);
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogWithTime(false);
    logger.SetLogWithThreadID(false);
    logger.SetOnLog([](TObject*, int, TLogLevel, const std::string& ALine) { std::fprintf(stderr, "%s\n", ALine.c_str()); });
    //! [logger]

    // The joiner is declared first: it must outlive the encoder's task that reads it.
    TVEDazode joiner;
    TRURorerev encoder;
    // The media libraries are found through the system's library search ("" = no folder).
    //! [load]
    if (!encoder.LoadAVLib("")) {
        std::fprintf(stderr, "cannot load the media libraries: %s\n", encoder.LastErrMsg().c_str());
        return 1;
    }
    RegisterJoinerFormat();  // makes "ffjoin" known to the tasks
    //! [load]

    //! [join]
    joiner.SetDesireVideoWidth(320);
    joiner.SetDesireVideoHeight(240);
    if (!pad.empty()) {
        // The joiner refuses a colour the media library cannot read with its exception.
        try {
            joiner.SetPadColor(pad);
        } catch (const FFmpegException& e) {
            std::fprintf(stderr, "cannot pad with %s: %s\n", pad.c_str(), e.what());
            return 1;
        }
        joiner.SetKeepAspect(true);
    }
    for (int i = first + 1; i < argc; ++i) {
        if (joiner.Add(argv[i]) < 0) {
            std::fprintf(stderr, "cannot add %s: %s\n", argv[i], joiner.LastErrMsg().c_str());
            return 1;
        }
    }

    // The task's option string: the joined input, then the output's codecs and name (in
    // double quotes, for names with spaces).
    const std::string options = "-hide_banner -f ffjoin -i " + std::to_string(joiner.Identity()) +
                                " -c:a aac -b:a 128k -ar 44100 -c:v mpeg4 -s 320x240 -b:v 320k -y \"" + output +
                                "\"";
    if (encoder.AddTask(options) < 0) {
        std::fprintf(stderr, "cannot set up the task: %s\n", encoder.LastErrMsg().c_str());
        return 1;
    }

    encoder.SetProgressInterval(200);  // milliseconds
    encoder.SetOnProgress([](TObject*, PProgressInfo AInfo) {
        // Times are in microseconds; the total is 0 when a file's duration is unknown.
        std::printf("progress: %.2fs", AInfo->CurrentDuration / 1e6);
        if (AInfo->TotalDuration > 0)
            std::printf(" of %.2fs (%.0f%%)", AInfo->TotalDuration / 1e6,
                        std::min(100.0, 100.0 * AInfo->CurrentDuration / AInfo->TotalDuration));
        std::printf(", frame %d, %lld bytes\n", AInfo->FrameNumber, static_cast<long long>(AInfo->CurrentSize));
        std::fflush(stdout);
    });

    // One terminate event per task, then the final one with task index -1.
    bool ended = false, finished = false;
    std::string error;
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex < 0) {
            ended = true;
        } else {
            finished = AInfo.Finished && !AInfo.Exception;
            error = AInfo.ExceptionMsg;
        }
    });

    encoder.Start(1);  // one task at a time, on its own threads
    // Sleeps until an event is handed over, serves it, and asks again: the final event's
    // handler ends the wait.
    WaitServingMainThread([&] { return ended; });
    //! [join]

    if (!finished) {
        std::fprintf(stderr, "the join failed: %s\n", error.empty() ? "it did not finish" : error.c_str());
        return 1;
    }
    std::printf("joined %d files into %s\n", joiner.FileCount(), output.c_str());
    return 0;
}
