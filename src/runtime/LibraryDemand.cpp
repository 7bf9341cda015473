#include "runtime/LibraryDemand.h"

#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

// Opens ALibrary when it is loaded but not open yet: true when it was opened now.
bool OpenPending(TLibrary ALibrary) {
    TFFLoader& loader = FFLoader();
    if (!loader.Loaded(ALibrary) || loader.Handle(ALibrary)) return false;
    if (loader.Need(ALibrary)) return true;
    av::util.av_log(nullptr, AV_LOG_ERROR, "%s\n", loader.LastErrMsg().c_str());
    return false;
}

} // namespace

bool OpenPendingDevices() { return OpenPending(avDevice); }

void OpenPendingLibraries() {
    for (int i = 0; i < LibraryCount; ++i) OpenPending(static_cast<TLibrary>(i));
}

const AVInputFormat* FindInputFormat(const char* AName) {
    const AVInputFormat* format = av::format.av_find_input_format(AName);
    if (!format && OpenPendingDevices()) format = av::format.av_find_input_format(AName);
    return format;
}

const AVOutputFormat* FindOutputFormat(const char* AName) {
    const AVOutputFormat* format = av::format.av_guess_format(AName, nullptr, nullptr);
    if (!format && OpenPendingDevices()) format = av::format.av_guess_format(AName, nullptr, nullptr);
    return format;
}

} // namespace vexmo
