// Dumping the attachments of an input (-dump_attachment) into files.
#include <string>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegDemux.h"
#include "engine/FFmpegDemuxThread.h"
#include "engine/ParseFlow.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// The last part of a name found in a file's tags: a tag like "../../.profile" or
// "/etc/x" must not choose where a file is written.  Empty when nothing usable is left.
std::string SafeBaseName(const std::string& ATagValue) {
    const size_t slash = ATagValue.find_last_of("/\\");
    std::string base = slash == std::string::npos ? ATagValue : ATagValue.substr(slash + 1);
    return base == "." || base == ".." ? std::string() : base;
}

} // namespace

void DumpAttachment(TBaseFFmpeg& AEngine, TInputFile* AFile, AVStream* AStream, const char* AName) {
    const AVCodecParameters* par = AStream->codecpar;
    if (!par->extradata_size) {
        FFLogger().Log(&AEngine, llWarning, "No extradata to dump in stream #%d:%d.",
                       AEngine.Fnb_input_files - 1, AStream->index);
        return;
    }
    std::string name = AName ? AName : "";
    if (name.empty()) {
        const AVDictionaryEntry* e = av::util.av_dict_get(AStream->metadata, "filename", nullptr, 0);
        name = e ? SafeBaseName(e->value) : "";
    }
    if (name.empty()) {
        FFLogger().Log(&AEngine, llError, "No filename specified and no \"filename\" tag in stream #%d:%d.",
                       AFile->index, AStream->index);
        return;
    }
    if (!CheckOutputOverwrite(AEngine, name.c_str())) return;
    AEngine.FLastWrite = av::util.av_gettime_relative();
    TIOContextPtr out;
    if (av::format.avio_open2(InOut(out), name.c_str(), AVIO_FLAG_WRITE, &AEngine.FWriteCallback, nullptr) < 0) {
        FFLogger().Log(&AEngine, llError, "Could not open file %s for writing.", name.c_str());
        return;
    }
    AEngine.FLastWrite = av::util.av_gettime_relative();
    av::format.avio_write(out.get(), par->extradata, par->extradata_size);
    av::format.avio_flush(out.get());
}

} // namespace vexmo
