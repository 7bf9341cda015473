/*
 * Sets up and tears down the header of an option record and the values an option table stored
 * behind it. InitDefaultOptions comes first, since it gives the record the class through which
 * library logging reaches OptionsItemName. At the end FreeOptionValues and FreeCmdUtilsOpts each
 * release their own part, in either order.
 */
#include "options/DefaultOptions.h"

#include <cstring>
#include <string>

#include "options/OptionDef.h"
#include "runtime/LibEntries.h"
#include "runtime/Object.h"

namespace vexmo {

namespace {

AVClass MakeHostObjectClass() {
    AVClass c{};
    c.class_name = "HostObject";
    c.item_name = OptionsItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}

const AVClass HostObject = MakeHostObjectClass();

void FreeDict(AVDictionary*& ADict) {
    if (ADict) av::util.av_dict_free(&ADict);
    ADict = nullptr;
}

void FreeString(char*& AText) {
    av::util.av_freep(&AText);
}

// Strings inside the elements go before the array that holds them. The zeroed count and pointer
// make a second pass over the same field do nothing.
void FreeSpecifiedValues(TSpecifiedValues& AList, bool AStrings) {
    for (int i = 0; i < AList.nb_opt; ++i) {
        FreeString(AList.opt[i].specifier);
        if (AStrings) FreeString(AList.opt[i].u.str);
    }
    av::util.av_freep(&AList.opt);
    AList.nb_opt = 0;
}

} // namespace

const AVClass* HostObjectClass() { return &HostObject; }

const char* OptionsItemName(void* ACtx) {
    // The text must outlive the call; one buffer per thread is enough for a log line.
    thread_local std::string name;
    // This cast relies on the header lying at offset 0 of the record.
    const auto* header = static_cast<const TDefaultOptions*>(ACtx);
    if (!header || !header->Owner) return "NULL";
    if (const auto* component = dynamic_cast<const TComponent*>(header->Owner))
        name = component->ClassName() + "." + component->Name();
    else
        name = header->Owner->ClassName();
    return name.c_str();
}

void InitDefaultOptions(TDefaultOptions& AHeader, TObject* AOwner, TShowHelpProc AShowHelp) {
    // Pointers already in the header are overwritten, not freed, so reusing a record calls for
    // FreeCmdUtilsOpts first.
    std::memset(&AHeader, 0, sizeof AHeader);
    AHeader.av_class = &HostObject;
    AHeader.Owner = AOwner;
    AHeader.show_help_default = AShowHelp;
}

void FreeCmdUtilsOpts(TCmdUtilsOpts& AOpts) {
    FreeDict(AOpts.sws_dict);
    FreeDict(AOpts.swr_opts);
    FreeDict(AOpts.format_opts);
    FreeDict(AOpts.codec_opts);
    AOpts.sws_flags = 0;
}

void FreeOptionValues(void* ARec, const TOptionDef* ATable) {
    auto* base = static_cast<char*>(ARec);
    for (const TOptionDef* po = ATable; po->name; ++po) {
        // OF_SPEC is tested first because its field is a list even when OF_STRING is also set;
        // reading it as a char* would free the wrong pointer.
        if (po->flags & OF_SPEC)
            FreeSpecifiedValues(*reinterpret_cast<TSpecifiedValues*>(base + po->u.off),
                                (po->flags & OF_STRING) != 0);
        else if ((po->flags & OF_OFFSET) && (po->flags & OF_STRING))
            FreeString(*reinterpret_cast<char**>(base + po->u.off));
    }
}

} // namespace vexmo
