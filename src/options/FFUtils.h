#pragma once
// The registry of the formats that the system implements itself (the joiner's "ffjoin"
// input format registers here), and the "CustomFormatContext" class record whose
// children are those formats' private option classes, so that option look-ups find them.
// Process-wide and guarded: formats may be registered while other threads parse.
#include <string>
#include <vector>

extern "C" {
struct AVFormatContext;
struct AVInputFormat;
struct AVOutputFormat;
struct AVClass;
}

namespace vexmo {

// The local files an open input of a registered format reads.
using TInputFilesRead = std::vector<std::string> (*)(AVFormatContext* AContext);

// Appends AFormat unless that same descriptor is registered already.  AFilesRead, when
// given, tells which files its open inputs read (so that no output replaces one).
void RegisterCustomInputFormat(const AVInputFormat* AFormat, TInputFilesRead AFilesRead = nullptr);
void RegisterCustomOutputFormat(const AVOutputFormat* AFormat);
// The first registered format whose name equals AName exactly, or nullptr.
const AVInputFormat* FindCustomInputFormat(const char* AName);
const AVOutputFormat* FindCustomOutputFormat(const char* AName);
// The files an open input of a registered format reads; empty for any other input.
std::vector<std::string> CustomInputFilesRead(AVFormatContext* AContext);

// A log context of the "CustomFormatContext" class: its item name is the input format's
// name, else the output format's name, else "NULL".
struct TCustomFormatContext {
    const AVClass* av_class;
    const AVInputFormat* iformat;
    const AVOutputFormat* oformat;
};
const AVClass* CustomFormatContextClass();

} // namespace vexmo
