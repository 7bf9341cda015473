#pragma once
// The header that every option record begins with.
//
// An option record is what a group of options is applied to.  It begins with
// TDefaultOptions, whose av_class makes the record a valid log context of the media
// libraries (class name "HostObject"; the item name names the owning component), and
// which collects the library options (codec, format, scaler, resampler) met while the
// option string is split.  Records are standard-layout C structures: a record that adds
// its own fields keeps a TDefaultOptions as its first member, so a pointer to the record
// is also a pointer to its header.
#include <cstdint>

struct AVDictionary;
struct AVClass;

namespace vexmo {

class TObject;
struct TOptionDef;

// Dictionaries filled by library options, in this order, and the scaler flags.
struct TCmdUtilsOpts {
    AVDictionary* sws_dict;
    AVDictionary* swr_opts;
    AVDictionary* format_opts;
    AVDictionary* codec_opts;
    int sws_flags;
};

// The owner's own help routine (topic and parameter may be nullptr).
using TShowHelpProc = void (*)(TObject* AOwner, const char* ATopic, const char* AParam);

struct TDefaultOptions {
    const AVClass* av_class;
    TObject* Owner;
    TCmdUtilsOpts def_opts;
    TShowHelpProc show_help_default;
};

// The "HostObject" class record of option records.
const AVClass* HostObjectClass();

// Item-name routine of "HostObject": "NULL" without owner, "Class.Name" for a component
// owner, else the owner's class name.
const char* OptionsItemName(void* ACtx);

// Clears the header and sets its class, owner and help routine.
void InitDefaultOptions(TDefaultOptions& AHeader, TObject* AOwner,
                        TShowHelpProc AShowHelp = nullptr);

// Frees the four dictionaries and resets the scaler flags to 0.
void FreeCmdUtilsOpts(TCmdUtilsOpts& AOpts);

// Frees everything the option table stored into the record: for every OF_SPEC entry the
// list (specifiers, string values, the array), for every OF_OFFSET string entry the
// string.  Freed fields are reset, so entries that share a field are harmless.  The
// header's dictionaries are left alone (FreeCmdUtilsOpts).
void FreeOptionValues(void* ARec, const TOptionDef* ATable);

} // namespace vexmo
