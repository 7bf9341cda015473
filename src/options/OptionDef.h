#pragma once
// Option table entries and per-stream value lists.
//
// A table is a plain array of TOptionDef ended by an entry whose name is nullptr.  Each
// entry says where its value goes: an absolute address (dst_ptr), a field of the per-file
// option record at a byte offset (off, with OF_OFFSET or OF_SPEC), or a handler routine
// (func_arg).  The records that options are written into stay standard-layout so that
// tables can address their fields with offsetof.
#include <cstddef>
#include <cstdint>

namespace vexmo {

// Flag bits of TOptionDef::flags (0x40 is unused).
constexpr int OF_ARG = 0x1;          // takes the next argument
constexpr int OF_BOOL = 0x2;         // "1", or "0" when written with the "no" prefix; an int
constexpr int OF_EXPERT = 0x4;       // shown only by the long help
constexpr int OF_STRING = 0x8;       // a copied string (char*, freed with av_free)
constexpr int OF_VIDEO = 0x10;       // help section: video
constexpr int OF_AUDIO = 0x20;       // help section: audio
constexpr int OF_INT = 0x80;         // int
constexpr int OF_FLOAT = 0x100;      // float
constexpr int OF_SUBTITLE = 0x200;   // help section: subtitle
constexpr int OF_INT64 = 0x400;      // int64_t
constexpr int OF_EXIT = 0x800;       // information option: the parse ends with AVERROR_EXIT
constexpr int OF_DATA = 0x1000;      // data-stream option
constexpr int OF_PERFILE = 0x2000;   // per-file option applied by a handler
constexpr int OF_OFFSET = 0x4000;    // a field of the per-file record at u.off
constexpr int OF_SPEC = 0x8000;      // appended to a TSpecifiedValues list at u.off
constexpr int OF_TIME = 0x10000;     // time or duration, int64_t microseconds
constexpr int OF_DOUBLE = 0x20000;   // double
constexpr int OF_INPUT = 0x40000;    // may be given to an input file
constexpr int OF_OUTPUT = 0x80000;   // may be given to an output file

// Result codes of the framework (the media library's values).
constexpr int OPT_ERROR_EINVAL = -22;
constexpr int OPT_ERROR_ENOMEM = -12;
constexpr int OPT_ERROR_OPTION_NOT_FOUND = -1414549496;
constexpr int OPT_ERROR_EXIT = -1414092869;

// An option handler: receives the option record the option is applied to, the option as
// written (without the dash, with any stream specifier) and its argument.  Returns 0 or a
// positive value on success, a negative error code on failure.
using TOptFunc = int (*)(void* ARec, const char* AOpt, const char* AArg);

union TOptUnion {
    void* dst_ptr;
    size_t off;
    TOptFunc func_arg;
};

struct TOptionDef {
    const char* name;
    int flags;
    TOptUnion u;
    const char* help;
    const char* argname;
};

// Builders for TOptionDef::u, for tables written as arrays of aggregates.
constexpr TOptUnion OptDst(void* APtr) { return TOptUnion{.dst_ptr = APtr}; }
constexpr TOptUnion OptOff(size_t AOffset) { return TOptUnion{.off = AOffset}; }
constexpr TOptUnion OptFunc(TOptFunc AFunc) { return TOptUnion{.func_arg = AFunc}; }

// The value of one element of a per-stream list; which member is valid follows the
// entry's flags (str for OF_STRING, i for OF_BOOL/OF_INT, i64 for OF_INT64/OF_TIME,
// f for OF_FLOAT, dbl for OF_DOUBLE).
union TSpecifiedUnion {
    char* str;
    int i;
    int64_t i64;
    uint64_t ui64;
    float f;
    double dbl;
};

// One element of a per-stream list: the stream specifier as written after the first
// colon of the option ("" when none) and the value.  Both strings belong to the record.
struct TSpecifiedValue {
    char* specifier;
    TSpecifiedUnion u;
};

// A per-stream list field of an option record (OF_SPEC); elements keep the order of the
// option string.
struct TSpecifiedValues {
    TSpecifiedValue* opt;
    int nb_opt;
};

} // namespace vexmo
