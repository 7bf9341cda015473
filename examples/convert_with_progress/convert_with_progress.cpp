// convert_with_progress: converts media with the encoder component from one option
// string, written as for the command-line converter, and prints the progress on stderr.
// Ctrl-C stops the conversion: the output keeps what was converted so far.
//
//     convert_with_progress "OPTIONS"
//     convert_with_progress "-i in.mkv -c:v mpeg4 -b:v 1M -c:a aac -y out.mp4"
//
// The encoder (TRURorerev) runs the task on its own threads and raises its events there
// (SetTriggerEventInMainThread(false)).  The main thread only waits for signals: Ctrl-C
// (SIGINT) or SIGTERM asks the encoder to stop, and the final terminate event wakes it
// with SIGUSR1.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "components/FFEncode.h"

using namespace vexmo;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s \"OPTIONS\"\n", argv[0]);
        return 2;
    }
    // Blocked before any thread starts, so that every thread inherits the mask and the
    // signals wait for sigwait below instead of ending the program.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);


    // What the terminate handler reports, declared before the encoder that calls it.
    std::mutex lock;
    bool finished = false;
    std::string error;

    TRURorerev encoder;
    if (!encoder.LoadAVLib("")) {  // "": the system's library search
        std::fprintf(stderr, "cannot load the media libraries: %s\n", encoder.LastErrMsg().c_str());
        return 1;
    }
    //! [task]
    encoder.SetTriggerEventInMainThread(false);
    if (encoder.AddTask(std::string("-hide_banner ") + argv[1]) < 0) {
        std::fprintf(stderr, "cannot set up the conversion: %s\n", encoder.LastErrMsg().c_str());
        return 1;
    }

    encoder.SetProgressInterval(250);  // milliseconds
    encoder.SetOnProgress([](TObject*, PProgressInfo AInfo) {
        // Times are in microseconds; the total is 0 when the input's duration is unknown.
        std::fprintf(stderr, "progress: %.2fs", AInfo->CurrentDuration / 1e6);
        if (AInfo->TotalDuration > 0)
            std::fprintf(stderr, " of %.2fs (%.0f%%)", AInfo->TotalDuration / 1e6,
                         std::min(100.0, 100.0 * AInfo->CurrentDuration / AInfo->TotalDuration));
        std::fprintf(stderr, ", frame %d, %lld bytes\n", AInfo->FrameNumber, static_cast<long long>(AInfo->CurrentSize));
    });

    // The task's terminate event, then the final one with task index -1.
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex < 0) {
            kill(getpid(), SIGUSR1);
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        finished = AInfo.Finished && !AInfo.Exception;
        error = AInfo.ExceptionMsg;
    });

    encoder.Start(1);
    //! [task]
    //! [stop]
    bool stopped = false;
    for (int signal = 0; signal != SIGUSR1;) {
        sigwait(&signals, &signal);
        if (signal != SIGUSR1 && !stopped) {
            std::fprintf(stderr, "stopping: the output keeps what was converted so far\n");
            stopped = true;
            encoder.Stop(false);  // the terminate events follow as the task ends
        }
    }
    //! [stop]

    std::lock_guard<std::mutex> guard(lock);
    if (stopped) {
        std::fprintf(stderr, "stopped\n");
        return 130;
    }
    if (!finished) {
        std::fprintf(stderr, "the conversion failed: %s\n", error.empty() ? "it did not finish" : error.c_str());
        return 1;
    }
    std::fprintf(stderr, "done\n");
    return 0;
}
