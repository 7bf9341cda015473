#include "options/ErrorText.h"

#include <cerrno>

#include "options/LibraryLog.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

// One row of the fallback table. The code is stored already negated, in the form in which library
// calls return it, so a lookup compares it directly and a positive errno value finds no row. The
// same condition may need two rows because it can arrive under two numbers: a refused connection
// is both -10061 from the socket layer and -ECONNREFUSED from the C run-time. The text is a string
// literal, so its pointer stays valid for the whole run.
struct TErrorEntry {
    int code;
    const char* text;
};

// Used when the media library does not know a code (or is not loaded): socket errors of
// the Windows socket layer, the library's own codes and the C run-time's error numbers.
const TErrorEntry ErrorTable[] = {
    // Windows socket errors, negated.
    {-10004, "Interrupted function call"},
    {-10009, "File handle is not valid"},
    {-10013, "Permission denied"},
    {-10014, "Bad address"},
    {-10022, "Invalid argument"},
    {-10024, "Too many open files"},
    {-10035, "Resource temporarily unavailable"},
    {-10036, "Operation now in progress"},
    {-10037, "Operation already in progress"},
    {-10038, "Socket operation on nonsocket"},
    {-10039, "Destination address required"},
    {-10040, "Message too long"},
    {-10041, "Protocol wrong type for socket"},
    {-10042, "Bad protocol option"},
    {-10043, "Protocol not supported"},
    {-10044, "Socket type not supported"},
    {-10045, "Operation not supported"},
    {-10046, "Protocol family not supported"},
    {-10047, "Address family not supported by protocol family"},
    {-10048, "Address already in use"},
    {-10049, "Cannot assign requested address"},
    {-10050, "Network is down"},
    {-10051, "Network is unreachable"},
    {-10052, "Network dropped connection on reset"},
    {-10053, "Software caused connection abort"},
    {-10054, "Connection reset by peer"},
    {-10055, "No buffer space available"},
    {-10056, "Socket is already connected"},
    {-10057, "Socket is not connected"},
    {-10058, "Cannot send after socket shutdown"},
    {-10059, "Too many references"},
    {-10060, "Connection timed out"},
    {-10061, "Connection refused"},
    {-10062, "Cannot translate name"},
    {-10063, "Name too long"},
    {-10064, "Host is down"},
    {-10065, "No route to host"},
    {-10066, "Directory not empty"},
    {-10067, "Too many processes"},
    {-10068, "User quota exceeded"},
    {-10069, "Disk quota exceeded"},
    {-10070, "Stale file handle reference"},
    {-10071, "Item is remote"},
    {-10091, "Network subsystem is unavailable"},
    {-10092, "Socket library version out of range"},
    {-10093, "Socket library not yet initialised"},
    {-10101, "Graceful shutdown in progress"},
    {-10102, "No more results"},
    {-10103, "Call has been canceled"},
    {-10104, "Procedure call table is invalid"},
    {-10105, "Service provider is invalid"},
    {-10106, "Service provider failed to initialize"},
    {-10107, "System call failure"},
    {-10108, "Service not found"},
    {-10109, "Class type not found"},
    {-10110, "No more results"},
    {-10111, "Call was canceled"},
    {-10112, "Database query was refused"},
    {-11001, "Host not found"},
    {-11002, "Nonauthoritative host not found"},
    {-11003, "This is a nonrecoverable error"},
    {-11004, "Valid name, no data record of requested type"},
    // The media library's own codes.
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL, "Experimental feature"},
    {AVERROR_INPUT_CHANGED, "Input changed"},
    {AVERROR_OUTPUT_CHANGED, "Output changed"},
    {AVERROR_HTTP_BAD_REQUEST, "Server returned 400 Bad Request"},
    {AVERROR_HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"},
    {AVERROR_HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"},
    {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
    {AVERROR_HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {AVERROR_HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"},
    // C run-time error numbers, negated.
    {-EPERM, "Operation not permitted"},
    {-ENOENT, "No such file or directory"},
    {-ESRCH, "No such process"},
    {-EINTR, "Interrupted function call"},
    {-EIO, "Input/output error"},
    {-ENXIO, "No such device or address"},
    {-E2BIG, "Argument list too long"},
    {-ENOEXEC, "Exec format error"},
    {-EBADF, "Bad file descriptor"},
    {-ECHILD, "No child processes"},
    {-EAGAIN, "Resource temporarily unavailable"},
    {-ENOMEM, "Not enough space / Out of memory"},
    {-EACCES, "Permission denied"},
    {-EFAULT, "Bad address"},
    {-EBUSY, "Device or resource busy"},
    {-EEXIST, "File exists"},
    {-EXDEV, "Improper link"},
    {-ENODEV, "No such device"},
    {-ENOTDIR, "Not a directory"},
    {-EISDIR, "Is a directory"},
    {-EINVAL, "Invalid argument / Invalid data found when processing input"},
    {-ENFILE, "Too many open files in system"},
    {-EMFILE, "Too many open files"},
    {-ENOTTY, "Inappropriate I/O control operation"},
    {-EFBIG, "File too large"},
    {-ENOSPC, "No space left on device"},
    {-ESPIPE, "Invalid seek"},
    {-EROFS, "Read-only file system"},
    {-EMLINK, "Too many links"},
    {-EPIPE, "Broken pipe"},
    {-EDOM, "Domain error"},
    {-ERANGE, "Result too large"},
    {-EDEADLK, "Resource deadlock avoided"},
    {-ENAMETOOLONG, "Filename too long"},
    {-ENOLCK, "No locks available"},
    {-ENOSYS, "Function not implemented"},
    {-ENOTEMPTY, "Directory not empty"},
    {-EILSEQ, "Illegal byte sequence"},
    {-EADDRINUSE, "Address in use"},
    {-EADDRNOTAVAIL, "Address not available"},
    {-EAFNOSUPPORT, "Address family not supported"},
    {-EALREADY, "Connection already in progress"},
    {-EBADMSG, "Bad message"},
    {-ECANCELED, "Operation canceled"},
    {-ECONNABORTED, "Connection aborted"},
    {-ECONNREFUSED, "Connection refused"},
    {-ECONNRESET, "Connection reset"},
    {-EDESTADDRREQ, "Destination address required"},
    {-EHOSTUNREACH, "Host unreachable"},
    {-EIDRM, "Identifier removed"},
    {-EINPROGRESS, "Operation in progress"},
    {-EISCONN, "Already connected"},
    {-ELOOP, "Too many symbolic link levels"},
    {-EMSGSIZE, "Message size"},
    {-ENETDOWN, "Network down"},
    {-ENETRESET, "Network reset"},
    {-ENETUNREACH, "Network unreachable"},
    {-ENOBUFS, "No buffer space"},
    {-ENODATA, "No message available"},
    {-ENOLINK, "No link"},
    {-ENOMSG, "No message"},
    {-ENOPROTOOPT, "No protocol option"},
    {-ENOSR, "No stream resources"},
    {-ENOSTR, "Not a stream"},
    {-ENOTCONN, "Not connected"},
    {-ENOTRECOVERABLE, "State not recoverable"},
    {-ENOTSOCK, "Not a socket"},
    {-ENOTSUP, "Not supported"},
    {-EOVERFLOW, "Value too large"},
    {-EOWNERDEAD, "Owner dead"},
    {-EPROTO, "Protocol error"},
    {-EPROTONOSUPPORT, "Protocol not supported"},
    {-EPROTOTYPE, "Wrong protocol type"},
    {-ETIME, "Stream timeout"},
    {-ETIMEDOUT, "Timed out"},
    {-ETXTBSY, "Text file busy"},
};

// A linear scan in which the first matching row wins. Rows therefore need no sorting, and two
// error names that share a number on some platform still compile, which case labels in a switch
// would not; the earlier row then supplies the text. The returned pointer refers to the table's
// literal and must not be freed.
const char* TableText(int ACode) {
    for (const TErrorEntry& e : ErrorTable)
        if (e.code == ACode) return e.text;
    // Null tells ErrorText that the code is unknown, so that it can build the numeric message
    // itself.
    return nullptr;
}

} // namespace

// The test for -1 has to come before both lookups, as either could answer with a permission
// message. For other codes the order decides the wording: with the library loaded its own text is
// used, and the table's wording appears only where the library has none.
std::string ErrorText(int ACode) {
    // -1 is the common "failed" result of many routines, not EPERM: it gets no text.
    if (ACode == -1) return FormatText("Error number %d occurred", ACode);
    // The entry is a function pointer that stays null until the library is loaded. Testing it lets
    // this routine describe failures that happen before that point, including a failure to load
    // the library; calling it untested would crash then.
    if (av::util.av_strerror) {
        // Room for 128 characters and the terminating zero. The library cuts a longer message to
        // the size it is given, so the buffer cannot overflow.
        char buf[129];
        // Zero means that the library found a description. On a negative result it still fills the
        // buffer with a generic message, which is ignored here so that the table gets its turn;
        // dropping the comparison would hide the socket texts behind that generic message. The
        // return copies the characters into a string before the local buffer goes away.
        if (av::util.av_strerror(ACode, buf, sizeof buf) == 0) return buf;
    }
    // For example, -10060 without a loaded library skips the block above and yields "Connection
    // timed out" from the table.
    if (const char* text = TableText(ACode)) return text;
    // The last resort keeps the number visible for diagnosis: an unknown -99999 becomes "Error
    // number -99999 occurred".
    return FormatText("Error number %d occurred", ACode);
}

// The prefix is joined as it stands, so it should not bring its own colon. With "out.mp4" and
// -10061, and no library loaded, the result is "out.mp4: Connection refused".
std::string ErrorTextWithPrefix(const std::string& APrefix, int ACode) {
    // Without this case an empty prefix would leave the message starting with a stray colon and
    // space.
    if (APrefix.empty()) return ErrorText(ACode);
    return APrefix + ": " + ErrorText(ACode);
}

std::string WithoutNamePrefix(const std::string& AText, const std::string& AName) {
    const std::string prefix = AName + ": ";
    return !AName.empty() && AText.rfind(prefix, 0) == 0 ? AText.substr(prefix.size()) : AText;
}

} // namespace vexmo
