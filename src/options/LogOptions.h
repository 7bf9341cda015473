#pragma once
// The options that control logging: the log level (-loglevel / -v) and the report file
// (-report or the environment variable FFREPORT).
//
// The report is process-wide: once opened it stays open, and every library log line at
// or below the report level is appended to it (and still reaches the log pipeline).
#include <cstdarg>
#include <cstdio>
#include <string>

namespace vexmo {

// Applies a log level text: flag words "repeat" / "level" with an optional "+" or "-",
// then a level name ("quiet" ... "trace") or a number.  0, or -22 after recording
// "Invalid loglevel ..." in LastOptionError.  The result goes to the log worker.
int ApplyLogLevelText(void* ALogCtx, const char* AText);

// Opens the report file unless it is open already; nullptr when none could be opened
// (the reason is logged).  Raises "Invalid report file level" for a bad FFREPORT level.
FILE* OpenReportFile();
// The report's file name as expanded for the template ("%p" program, "%t" time, "%%").
std::string ExpandReportTemplate(const std::string& ATemplate);
// The open report's name and level (empty / 0 when none is open).
std::string ReportFileName();
int ReportLevel();
// Closes the report and gives the library's log back to the log pipeline.
void CloseReportFile();

// Installs the library log callback that is in charge now: the capturing one while any
// thread captures, else the report writer while a report is open, else the log
// pipeline's.
void RestoreLibraryLogCallback();

// While alive, collects the library log lines that the calling thread writes at info
// level or above into AText (help and listings print through the library log).  Lines
// of other threads and less important lines keep their way to the report and the log
// pipeline, so captures on several threads run side by side.  A capture made inside
// another one on the same thread takes the lines until it ends.
class TLibraryLogCapture {
public:
    explicit TLibraryLogCapture(std::string& AText);
    ~TLibraryLogCapture();
    TLibraryLogCapture(const TLibraryLogCapture&) = delete;
    TLibraryLogCapture& operator=(const TLibraryLogCapture&) = delete;

private:
    std::string* FOuter;  // the capture this one interrupts on the same thread
};
// Passes a library log line to whichever callback RestoreLibraryLogCallback installs.
void DispatchLibraryLog(void* AContext, int ALevel, const char* AFormat, va_list AArgs);

} // namespace vexmo
