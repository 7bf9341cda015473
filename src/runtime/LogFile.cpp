/*
 * Appends text lines to a named file, which the first write opens, not the setting of the name.
 * FLock guards name and handle together; the Locked methods rely on their caller holding it, as a
 * std::mutex cannot be taken twice by one thread. Failure to open, write or truncate raises
 * std::runtime_error.
 */
#include "runtime/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vexmo {

namespace {

std::string SystemErrorText(int AErrNo) { return std::strerror(AErrNo); }

} // namespace

TLogFile::~TLogFile() { Close(); }

std::string TLogFile::FileName() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFileName;
}

// False means the name was the same and an open file stays open. An empty name turns WriteLine
// into a no-op.
bool TLogFile::SetFileName(const std::string& AFileName) {
    std::lock_guard<std::mutex> lock(FLock);
    if (AFileName == FFileName)
        return false;
    CloseLocked();
    FFileName = AFileName;
    return true;
}

bool TLogFile::IsOpen() {
    std::lock_guard<std::mutex> lock(FLock);
    return FHandle >= 0;
}

void TLogFile::OpenLocked() {
    // Appending: every write lands at the current end, also after a truncation.
    FHandle = ::open(FFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (FHandle < 0)
        throw std::runtime_error("Cannot create file \"" + FFileName + "\". " +
                                 SystemErrorText(errno));
}

void TLogFile::WriteLine(const std::string& ALine) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FFileName.empty())
        return;
    // After a failed open the handle is still negative, so the next line tries again.
    if (FHandle < 0)
        OpenLocked();
    const std::string data = ALine + "\r\n";
    size_t done = 0;
    // A write may take only part: of the 5 bytes for "abc", 3 taken leaves 2 for the next pass.
    while (done < data.size()) {
        const ssize_t n = ::write(FHandle, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("Stream write error: " +
                                     SystemErrorText(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
}

void TLogFile::CloseLocked() {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
}

void TLogFile::Close() {
    std::lock_guard<std::mutex> lock(FLock);
    CloseLocked();
}

// An open file is emptied but keeps its handle; a closed one is deleted, and a failed delete is
// ignored.
void TLogFile::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FHandle >= 0) {
        if (::ftruncate(FHandle, 0) != 0)
            throw std::runtime_error("Cannot clear file \"" + FFileName + "\". " +
                                     SystemErrorText(errno));
    } else if (!FFileName.empty()) {
        std::remove(FFileName.c_str());
    }
}

} // namespace vexmo
