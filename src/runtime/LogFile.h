#pragma once
// The log file: opened on the first write (appending to an existing file), one line per
// write followed by CR LF, kept open until its name changes, it is closed or cleared.
// Its own lock serialises the log thread's writes against changes from other threads.
#include <mutex>
#include <string>

namespace vexmo {

class TLogFile {
public:
    TLogFile() = default;
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    std::string FileName();
    // Stores the name; a change closes the open file.  False when nothing changed.
    bool SetFileName(const std::string& AFileName);
    bool IsOpen();

    // Writes ALine and CR LF; raises std::runtime_error with the system's reason when the
    // file cannot be opened or written.  Does nothing without a file name.
    void WriteLine(const std::string& ALine);
    void Close();
    // Truncates the open file to zero length; when none is open, deletes the named file.
    void Clear();

private:
    void OpenLocked();
    void CloseLocked();

    std::mutex FLock;
    std::string FFileName;
    int FHandle = -1;
};

} // namespace vexmo
