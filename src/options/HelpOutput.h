#pragma once
// Help texts: the engine's option help in sections, and the help of one decoder, encoder,
// demuxer, muxer, protocol, filter or bitstream filter.
//
// While help runs, the media library's log lines of the helping thread are collected
// into one text (the library prints option tables through its log), which is then handed
// to the log worker's plain log line.
#include <functional>
#include <string>

#include "options/OptionDef.h"

struct AVClass;

namespace vexmo {

// Runs AHelp with the library log of this thread collected, and returns the text.
std::string CollectHelpText(const std::function<void()>& AHelp);

// The handler of "h", "?", "help" and "-help": "topic" or "topic=name".
// (declared in OptCommon.h as OptShowHelp)

// Help of one item; AName may be nullptr or empty.  False when there is no such item
// (the text then says so).
bool ShowCodecHelp(const char* AName, bool AEncoder);
bool ShowFormatHelp(const char* AName, bool AMuxer);
bool ShowProtocolHelp(const char* AName);
bool ShowFilterHelp(const char* AName);
bool ShowBsfHelp(const char* AName);

// Prints the options of ATable that carry all of ARequired, none of ARejected and, when
// AAnyOf is not 0, at least one of AAnyOf, under the title AMsg (printed before the first
// entry only); ends with a line feed.
void ShowHelpOptions(const TOptionDef* ATable, const char* AMsg, int ARequired, int ARejected,
                     int AAnyOf);
// Prints the options of a library class and of all its child classes.
void ShowHelpChildren(const AVClass* AClass, int AFlags);

// The usage lines of a task's option string, as the engine's help and an option string
// without files print them: the banner line and "usage: ..." naming where the string goes
// (the encoder's AddTask; a program that takes it from its command line names itself).
std::string TaskUsageText();
// AProgram replaces the place the usage line names ("vexmo convert").  Set before any
// task is configured.
void SetTaskUsageProgram(const std::string& AProgram);

// The engine's help text for its option table ATable (nullptr: the usage lines only):
// topic "long" adds the advanced sections, "full" also every library option.
void EngineHelp(const TOptionDef* ATable, const char* ATopic);

} // namespace vexmo
