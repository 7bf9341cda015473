#pragma once
// The banner and the information listings: what the loaded media libraries provide
// (formats, codecs, filters, pixel and sample formats, channel layouts, protocols,
// devices, ...).  Every listing is built as a list of lines; the option handlers hand the
// lines, as one multi-line text, to the log worker's plain log line.
#include <string>
#include <vector>

#include "options/OptionDef.h"

namespace vexmo {

using TTextLines = std::vector<std::string>;

// Bits of the banner flags.
constexpr int BANNER_INDENT = 1;
constexpr int BANNER_SHOW_VERSION = 2;
constexpr int BANNER_SHOW_CONFIG = 4;

// Title, tool chain, library version, configuration and (with BANNER_SHOW_VERSION) the
// version of every library as built and as loaded.
TTextLines BannerLines(int AFlags);
// Logs the banner of a task, unless the banner is hidden or "version" is among the
// arguments.
void LogBanner(int argc, char** argv, const TOptionDef* ATable);

// The lines joined into one text, line feed separated.
std::string JoinLines(const TTextLines& ALines);

// Which side of the formats a listing shows.
enum TFormatListing { flAll, flMuxers, flDemuxers, flDevices };

TTextLines ListFormats(TFormatListing AWhich);
TTextLines ListCodecs();
TTextLines ListCoders(bool AEncoders);
TTextLines ListBitstreamFilters();
TTextLines ListProtocols();
TTextLines ListFilters();
TTextLines ListPixelFormats();
TTextLines ListChannelLayouts();
TTextLines ListSampleFormats();
TTextLines ListDispositions();
TTextLines ListColors();
// ASpec: "device[,opt1=val1[,opt2=val2...]]", or nullptr for every device.
TTextLines ListDeviceSources(const char* ASpec);
TTextLines ListDeviceSinks(const char* ASpec);
TTextLines ListHWAccelLines();

// Hands a listing, as one text, to the log worker's plain log line.
void LogListing(const TTextLines& ALines);

// Handlers of the information entries; each logs its listing and returns 0.
template <TTextLines (*AListing)()>
int OptShowListing(void*, const char*, const char*) {
    LogListing(AListing());
    return 0;
}
int OptShowVersion(void* ARec, const char* AOpt, const char* AArg);
int OptShowFormats(void* ARec, const char* AOpt, const char* AArg);
int OptShowMuxers(void* ARec, const char* AOpt, const char* AArg);
int OptShowDemuxers(void* ARec, const char* AOpt, const char* AArg);
int OptShowDevices(void* ARec, const char* AOpt, const char* AArg);
int OptShowDecoders(void* ARec, const char* AOpt, const char* AArg);
int OptShowEncoders(void* ARec, const char* AOpt, const char* AArg);
int OptShowSources(void* ARec, const char* AOpt, const char* AArg);
int OptShowSinks(void* ARec, const char* AOpt, const char* AArg);

} // namespace vexmo
