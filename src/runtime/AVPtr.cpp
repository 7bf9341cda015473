#include "runtime/AVPtr.h"

#include <string>

namespace vexmo {

std::string AvErrorText(int AErrNum) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av::util.av_strerror(AErrNum, buf, sizeof buf);
    return buf;
}

int64_t AvioTell(AVIOContext* AContext) { return av::format.avio_seek(AContext, 0, SEEK_CUR); }

std::string FourccText(uint32_t AFourcc) {
    char buf[AV_FOURCC_MAX_STRING_SIZE] = {0};
    av::util.av_fourcc_make_string(buf, AFourcc);
    return buf;
}

int CeilLog2(unsigned AValue) {
    int n = 0;
    unsigned v = AValue > 0 ? AValue - 1 : 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

} // namespace vexmo
