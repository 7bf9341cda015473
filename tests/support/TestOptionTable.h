#pragma once
// A small option table with entries of every kind and the per-file record it writes
// into, for the option framework's tests and fuzzer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options/CmdUtils.h"

namespace vexmo::test {

// The per-file record: header first, then the fields the table addresses by offset.
struct TTestFileOptions {
    TDefaultOptions hdr;
    int64_t start_time;             // -ss       TIME OFFSET INPUT OUTPUT
    char* format;                   // -f        ARG STRING OFFSET INPUT OUTPUT
    TSpecifiedValues codec_names;   // -c -codec ARG STRING SPEC INPUT OUTPUT
    TSpecifiedValues sample_rates;  // -ar       ARG INT SPEC INPUT OUTPUT
    TSpecifiedValues qscale;        // -q        ARG DOUBLE SPEC OUTPUT
    int stream_loop;                // -stream_loop ARG INT OFFSET INPUT
    int64_t limit_size;             // -fs       ARG INT64 OFFSET OUTPUT
    float readrate;                 // -readrate ARG FLOAT OFFSET INPUT
    int shortest;                   // -shortest BOOL OFFSET OUTPUT
    int map_calls;                  // -map      ARG PERFILE OUTPUT (handler counts)
};

// Process-wide targets of the global entries.
struct TTestGlobals {
    int overwrite = 0;              // -y     BOOL
    int stats = 1;                  // -stats BOOL
    int64_t max_error = 0;          // -max_error_rate ARG INT64 EXPERT
    double drift = 0;               // -drift ARG DOUBLE
    float ratio = 0;                // -ratio ARG FLOAT
    int64_t stats_period = 0;       // -stats_period ARG TIME
    std::vector<std::string> calls; // handler calls, "name=arg"
    int fail_code = -22;            // what -fail returns
};
extern TTestGlobals TestGlobals;

// The table: the entries above plus "loglevel" (ARG handler), "h" and "version" (EXIT
// handlers), "fail" (ARG handler that reports "handler says no" and fails).
const TOptionDef* TestOptionTable();
// The engine's two group kinds: output url, input url.
extern const TGroupKind TestGroupKinds[2];

// A record set up like a fresh per-file record; frees what options stored on
// destruction.
class TTestRecord {
public:
    TTestRecord();
    ~TTestRecord();
    TTestRecord(const TTestRecord&) = delete;
    TTestRecord& operator=(const TTestRecord&) = delete;

    TTestFileOptions* operator->() { return &FRec; }
    TTestFileOptions& Rec() { return FRec; }
    void* Ptr() { return &FRec; }

private:
    TTestFileOptions FRec;
};

// "spec=value" of every element of a per-stream list of strings, joined by spaces.
std::string SpecStrings(const TSpecifiedValues& AList);

} // namespace vexmo::test
