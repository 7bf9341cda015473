#pragma once
// The option framework: splitting an argument vector into groups (global options, one
// group per input file, one per output file) and applying options through a table.
//
// Typical use (the engine):
//     TSplitContext ctx;
//     int ret = SplitIntoGroups(&rec, ctx, argc, argv, table, kinds, 2);
//     ... ApplyGroup(&rec, ctx.global_opts); for each group of each list: ApplyGroup ...
//     FreeSplitContext(&rec, ctx);
// and without groups (the decoder): ParseOptionList(&rec, argc, argv, table, nullptr).
//
// Option records (void* ARec below) begin with a TDefaultOptions header.  Keys and values
// of the split results point into the caller's argument vector (the tokenizer's block),
// which must outlive the split context.  Parse failures of numbers and times raise
// FFmpegException; every other failure returns a negative code and leaves its text in
// LastOptionError.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "options/DefaultOptions.h"
#include "options/ErrorText.h"
#include "options/FFmpegException.h"
#include "options/LibraryLog.h"
#include "options/LibraryOptions.h"
#include "options/OptionArrays.h"
#include "options/OptionDef.h"

namespace vexmo {

// A kind of group: the option that closes such a group (nullptr: a plain word closes it)
// and the OF_INPUT / OF_OUTPUT bit every option of the group must carry (0: no check).
struct TGroupKind {
    const char* name;
    const char* sep;
    int flags;
};

// The engine's two kinds, in this order: index 0 "output url", index 1 "input url".
extern const TGroupKind OutputUrlGroupKind;
extern const TGroupKind InputUrlGroupKind;
// The kind of the global group.
extern const TGroupKind GlobalGroupKind;

struct TParsedOption {
    const TOptionDef* def;
    const char* key;  // as written, without the dash, with any ":specifier"
    const char* val;  // "1" for options without argument, "0" for a "no" form
};

// One group of options and the library options collected for it.  Owns its
// dictionaries (freed by the destructor); move-only.
struct TParsedGroup {
    const TGroupKind* kind = nullptr;
    const char* arg = "";  // the file name that closed the group
    std::vector<TParsedOption> options;
    AVDictionary* codec_opts = nullptr;
    AVDictionary* format_opts = nullptr;
    AVDictionary* sws_dict = nullptr;
    AVDictionary* swr_opts = nullptr;

    TParsedGroup() = default;
    TParsedGroup(TParsedGroup&& AOther) noexcept;
    TParsedGroup& operator=(TParsedGroup&& AOther) noexcept;
    TParsedGroup(const TParsedGroup&) = delete;
    TParsedGroup& operator=(const TParsedGroup&) = delete;
    ~TParsedGroup();
    // Frees the dictionaries and forgets the options.
    void Clear();
};

struct TParsedGroupList {
    const TGroupKind* kind = nullptr;
    std::vector<TParsedGroup> groups;
};

struct TSplitContext {
    TParsedGroup global_opts;
    std::vector<TParsedGroupList> groups;  // one list per kind, in the order of the kinds
    TParsedGroup cur_group;
};

// Splits argv into the global group and one group per file.  0 or a negative code.
int SplitIntoGroups(void* ARec, TSplitContext& ACtx, int argc, char** argv,
                    const TOptionDef* ATable, const TGroupKind* AKinds, int ANbKinds);
// Applies every option of the group to the record.  0 or a negative code.
int ApplyGroup(void* ARec, TParsedGroup& AGroup);
// Frees the groups of the context and the dictionaries still held by the record header.
void FreeSplitContext(void* ARec, TSplitContext& ACtx);

// Called for every argument that is not an option; a negative result ends the parse.
using TNonOptionProc = int (*)(void* ARec, const char* AWord);
// Applies options without groups; words that are not options go to AOnWord (an error
// "Invalid option '%s' found" without one).  0 or a negative code.
int ParseOptionList(void* ARec, int argc, char** argv, const TOptionDef* ATable,
                    TNonOptionProc AOnWord = nullptr);
// Applies one option (AArg may be nullptr).  Returns the number of arguments consumed
// (0 or 1) or a negative code.
int ParseOneOption(void* ARec, const char* AOpt, const char* AArg, const TOptionDef* ATable);
// Stores the value of one option through its entry.  0, OPT_ERROR_EXIT for OF_EXIT
// entries, or a negative code.
int StoreOptionValue(void* ARec, const TOptionDef* ADef, const char* AOpt, const char* AArg);

// The entry whose name is AName or a prefix of AName followed by ":" ("c:v" finds "c"),
// else the terminating entry of the table (name == nullptr).
const TOptionDef* FindOptionDef(const TOptionDef* ATable, const char* AName);
// Index in argv of the option AName (also through a "no" prefix), or -1.
int ScanForOption(int argc, char** argv, const TOptionDef* ATable, const char* AName);
// Runs over the whole vector before splitting: applies -loglevel/-v, opens the report
// (-report or FFREPORT) and writes the command line into it, sets HideBanner for
// -hide_banner.  Returns the index of "hide_banner" or -1.
int PreParseLogOptions(void* ARec, int argc, char** argv, const TOptionDef* ATable);

// Numbers and times of option arguments; failures raise FFmpegException (fatal).
// AKind is OF_INT, OF_INT64 (whole numbers required), OF_FLOAT or OF_DOUBLE.
double ParseNumberOrRaise(void* ARec, const char* AOpt, const char* AText, int AKind,
                          double AMin, double AMax);
int64_t ParseTimeOrRaise(void* ARec, const char* AOpt, const char* AText, bool AIsDuration);

// Records AMsg in LastOptionError (appended after CR LF when AAppend and there is text
// already, else replacing it) and logs it at error level with ALogCtx.
void ReportError(void* ALogCtx, const std::string& AMsg, bool AAppend = false);
void ReportErrorFmt(void* ALogCtx, bool AAppend, const char* AFormat, ...)
    __attribute__((format(printf, 3, 4)));

// The text of the last option error reported on this thread (errors chained with CR
// LF).  Option strings are parsed on several threads at once (a decoder reopening its
// file on an engine's reading thread while the application adds a task), so each
// thread keeps its own text.
extern thread_local std::string LastOptionError;
// Process-wide: set to 1 by PreParseLogOptions when "hide_banner" occurs; never reset.
// The "hide_banner" table entry points at it and parses on any thread write it, so it
// is only ever read and written as an atomic word, through HideBannerFlag().
extern int HideBanner;
inline std::atomic_ref<int> HideBannerFlag() { return std::atomic_ref<int>(HideBanner); }

// Hooks installed by other units; each may be nullptr.
// Opens (or reuses) the report file and returns it, or nullptr when there is none.
extern FILE* (*OnOpenReport)(void* ARec);
// Switches the log worker to the library's debug level ("-debug" and "-fdebug").
extern void (*OnDebugOption)();

} // namespace vexmo
