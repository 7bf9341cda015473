#include "options/OptionTokenizer.h"

#include <cstring>

namespace vexmo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks the text with the splitting rules.  With AOut == nullptr it only counts; else it
// writes every argument, zero-terminated, at AOut and its start into AArgv.  The
// inside-quotes state carries over from one argument to the next.
struct TScanResult {
    size_t argc = 0;
    size_t chars = 0;  // bytes of all arguments including their terminating zeros
};

TScanResult Scan(const std::string& AText, char* AOut, char** AArgv) {
    TScanResult r;
    const char* p = AText.data();
    const char* end = p + AText.size();
    bool inQuotes = false;
    auto emit = [&](char c) {
        if (AOut) AOut[r.chars] = c;
        ++r.chars;
    };
    for (;;) {
        while (p < end && IsBlank(*p)) ++p;
        if (p >= end) break;
        if (AArgv) AArgv[r.argc] = AOut + r.chars;
        ++r.argc;
        while (p < end && (inQuotes || !IsBlank(*p))) {
            if (*p == '\\' || *p == '"') {
                size_t slashes = 0;
                while (p < end && *p == '\\') {
                    ++slashes;
                    ++p;
                }
                if (p < end && *p == '"') {
                    for (size_t i = 0; i < slashes / 2; ++i) emit('\\');
                    if (slashes % 2 == 1) {
                        emit('"');
                    } else {
                        if (inQuotes && p + 1 < end && p[1] == '"') {
                            emit('"');
                            ++p;
                        }
                        inQuotes = !inQuotes;
                    }
                    ++p;
                } else {
                    for (size_t i = 0; i < slashes; ++i) emit('\\');
                }
            } else {
                emit(*p++);
            }
        }
        emit('\0');
    }
    return r;
}

} // namespace

int TokenizeOptionString(const std::string& AText, std::unique_ptr<char[]>& ABuffer,
                         const std::function<int(int argc, char** argv)>& ACallback) {
    ABuffer.reset();
    const TScanResult counted = Scan(AText, nullptr, nullptr);
    const size_t pointerBytes = (counted.argc + 1) * sizeof(char*);
    ABuffer = std::make_unique<char[]>(pointerBytes + counted.chars);
    char** argv = reinterpret_cast<char**>(ABuffer.get());
    Scan(AText, ABuffer.get() + pointerBytes, argv);
    argv[counted.argc] = nullptr;
    return ACallback(static_cast<int>(counted.argc), argv);
}

std::string QuoteOptionValue(const std::string& AValue) {
    // Inside quotes a backslash is literal unless a run of them stands before a quote:
    // such a run is doubled, and a quote of the value is written as backslash-quote.
    // The closing quote doubles the run that ends the value.
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : AValue) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace vexmo
