/*
 * Fills the start of an option table with the entries that the tables share. An entry leads to a
 * handler function or, for hide_banner, to a variable that is written directly. The entries are
 * built in a local array and copied by value into the caller's table, and the returned count tells
 * the caller where its own entries begin. No terminating entry is written, so the caller must end
 * the table itself.
 */
#include "options/OptCommon.h"

#include "options/CmdUtils.h"
#include "options/InfoOutput.h"
#include "runtime/Assert.h"

namespace vexmo {

// ATable needs room for the 29 common entries, the caller's own entries and the terminator with a
// null name.
int FillCommonOptions(TOptionDef* ATable) {
    // The explicit size makes a surplus entry a compile error, but a missing one would be
    // zero-filled. Its null name would then end the table early and hide whatever the caller adds,
    // so CommonOptionCount must change together with this list.
    const TOptionDef common[CommonOptionCount] = {
        {"h", OF_EXIT, OptFunc(OptShowHelp), "show help", "topic"},
        {"?", OF_EXIT, OptFunc(OptShowHelp), "show help", "topic"},
        {"help", OF_EXIT, OptFunc(OptShowHelp), "show help", "topic"},
        {"-help", OF_EXIT, OptFunc(OptShowHelp), "show help", "topic"},
        {"version", OF_EXIT, OptFunc(OptShowVersion), "show version", nullptr},
        {"formats", OF_EXIT, OptFunc(OptShowFormats), "show available formats", nullptr},
        {"muxers", OF_EXIT, OptFunc(OptShowMuxers), "show available muxers", nullptr},
        {"demuxers", OF_EXIT, OptFunc(OptShowDemuxers), "show available demuxers", nullptr},
        {"devices", OF_EXIT, OptFunc(OptShowDevices), "show available devices", nullptr},
        {"codecs", OF_EXIT, OptFunc(OptShowListing<ListCodecs>), "show available codecs", nullptr},
        {"decoders", OF_EXIT, OptFunc(OptShowDecoders), "show available decoders", nullptr},
        {"encoders", OF_EXIT, OptFunc(OptShowEncoders), "show available encoders", nullptr},
        {"bsfs", OF_EXIT, OptFunc(OptShowListing<ListBitstreamFilters>), "show available bit stream filters", nullptr},
        {"protocols", OF_EXIT, OptFunc(OptShowListing<ListProtocols>), "show available protocols", nullptr},
        {"filters", OF_EXIT, OptFunc(OptShowListing<ListFilters>), "show available filters", nullptr},
        {"pix_fmts", OF_EXIT, OptFunc(OptShowListing<ListPixelFormats>), "show available pixel formats", nullptr},
        {"layouts", OF_EXIT, OptFunc(OptShowListing<ListChannelLayouts>), "show standard channel layouts", nullptr},
        {"sample_fmts", OF_EXIT, OptFunc(OptShowListing<ListSampleFormats>), "show available audio sample formats",
         nullptr},
        {"dispositions", OF_EXIT, OptFunc(OptShowListing<ListDispositions>),
         "show available stream dispositions", nullptr},
        {"colors", OF_EXIT, OptFunc(OptShowListing<ListColors>), "show available color names", nullptr},
        {"loglevel", OF_ARG, OptFunc(OptLogLevel), "set logging level", "loglevel"},
        {"v", OF_ARG, OptFunc(OptLogLevel), "set logging level", "loglevel"},
        {"report", 0, OptFunc(OptReport), "generate a report", nullptr},
        {"max_alloc", OF_ARG, OptFunc(OptMaxAlloc), "set maximum size of a single allocated block",
         "bytes"},
        {"cpuflags", OF_ARG | OF_EXPERT, OptFunc(OptCpuFlags), "force specific cpu flags", "flags"},
        {"cpucount", OF_ARG | OF_EXPERT, OptFunc(OptCpuCount), "force specific cpu count", "count"},
        {"hide_banner", OF_BOOL | OF_EXPERT, OptDst(&HideBanner), "do not show program banner",
         "hide_banner"},
        {"sources", OF_ARG | OF_EXIT, OptFunc(OptShowSources), "list sources of the input device",
         "device"},
        {"sinks", OF_ARG | OF_EXIT, OptFunc(OptShowSinks), "list sinks of the output device",
         "device"},
    };
    // Copying the pointers is enough: names and help texts are string literals that outlive the
    // local array. Each filled table refers to the same HideBanner variable.
    for (int i = 0; i < CommonOptionCount; ++i) ATable[i] = common[i];
    // Usable directly as the next free index: the caller's first own entry goes to ATable[29].
    return CommonOptionCount;
}

} // namespace vexmo
