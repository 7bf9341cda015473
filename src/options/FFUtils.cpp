#include "options/FFUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

// Registration may happen while option strings are parsed on other threads (a joiner
// set up while a decoder reopens its file).  Look-ups are short: one lock for all.
std::mutex& RegistryLock() {
    // Built on first use, so a format can be registered from another file's static initializer
    // whatever the initialization order.
    static std::mutex lock;
    return lock;
}

std::vector<const AVInputFormat*>& InputFormats() {
    static std::vector<const AVInputFormat*> list;
    return list;
}

std::vector<const AVOutputFormat*>& OutputFormats() {
    static std::vector<const AVOutputFormat*> list;
    return list;
}

std::vector<std::pair<const AVInputFormat*, TInputFilesRead>>& FilesReadFunctions() {
    static std::vector<std::pair<const AVInputFormat*, TInputFilesRead>> list;
    return list;
}

template <typename TFormat>
void RegisterOnce(std::vector<const TFormat*>& AList, const TFormat* AFormat) {
    // Compares descriptor addresses, not names: two descriptors sharing a name are both kept, and
    // FindByName returns the earlier one. Null is ignored.
    if (AFormat && std::find(AList.begin(), AList.end(), AFormat) == AList.end())
        AList.push_back(AFormat);
}

template <typename TFormat>
const TFormat* FindByName(const std::vector<const TFormat*>& AList, const char* AName) {
    if (!AName) return nullptr;
    for (const TFormat* f : AList)
        if (f->name && std::strcmp(f->name, AName) == 0) return f;
    return nullptr;
}

// The private option classes of the registered formats, output formats first.  The
// iteration state is the index of the next format to look at.
const AVClass* ChildClassIterate(void** AIter) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    const auto& outputs = OutputFormats();
    const auto& inputs = InputFormats();
    auto index = reinterpret_cast<uintptr_t>(*AIter);
    while (index < outputs.size() + inputs.size()) {
        // One index spans both lists: with 2 outputs and 3 inputs, index 1 is the last output and
        // index 4 is inputs[2].
        const AVClass* c = index < outputs.size() ? outputs[index]->priv_class
                                                  : inputs[index - outputs.size()]->priv_class;
        ++index;
        // A format without private options is passed over, since returning its null class would
        // end the caller's iteration early.
        if (c) {
            *AIter = reinterpret_cast<void*>(index);
            return c;
        }
    }
    *AIter = reinterpret_cast<void*>(index);
    return nullptr;
}

const char* CustomFormatItemName(void* ACtx) {
    const auto* ctx = static_cast<const TCustomFormatContext*>(ACtx);
    if (ctx && ctx->iformat) return ctx->iformat->name;
    if (ctx && ctx->oformat) return ctx->oformat->name;
    return "NULL";
}

AVClass MakeCustomFormatContextClass() {
    AVClass c{};
    c.class_name = "CustomFormatContext";
    c.item_name = CustomFormatItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    c.child_class_iterate = ChildClassIterate;
    return c;
}

const AVClass CustomFormatContext = MakeCustomFormatContextClass();

} // namespace

void RegisterCustomInputFormat(const AVInputFormat* AFormat, TInputFilesRead AFilesRead) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    RegisterOnce(InputFormats(), AFormat);
    auto& functions = FilesReadFunctions();
    if (AFilesRead && std::find_if(functions.begin(), functions.end(), [&](const auto& AEntry) {
                          return AEntry.first == AFormat;
                      }) == functions.end())
        functions.emplace_back(AFormat, AFilesRead);
}

void RegisterCustomOutputFormat(const AVOutputFormat* AFormat) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    RegisterOnce(OutputFormats(), AFormat);
}

const AVInputFormat* FindCustomInputFormat(const char* AName) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    return FindByName(InputFormats(), AName);
}

const AVOutputFormat* FindCustomOutputFormat(const char* AName) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    return FindByName(OutputFormats(), AName);
}

std::vector<std::string> CustomInputFilesRead(AVFormatContext* AContext) {
    TInputFilesRead function = nullptr;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        for (const auto& [format, read] : FilesReadFunctions())
            if (AContext && format == AContext->iformat) function = read;
    }
    return function ? function(AContext) : std::vector<std::string>{};
}

const AVClass* CustomFormatContextClass() { return &CustomFormatContext; }

} // namespace vexmo
