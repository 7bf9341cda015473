// Option strings parsed on several threads at once: every thread sees its own error
// texts and its own help text, and the process-wide registry of custom formats can grow
// while other threads look formats up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/FFDecode.h"
#include "options/CmdUtils.h"
#include "options/FFUtils.h"
#include "options/HelpOutput.h"
#include "options/LogOptions.h"
#include "options/OptionTokenizer.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "support/TempDir.h"

using namespace vexmo;

namespace {

constexpr int ThreadCount = 4;
constexpr int Rounds = 30;

// Starts AWork(thread index) on ThreadCount threads at once and waits for them.
template <typename Fn>
void OnThreads(Fn AWork) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < ThreadCount) std::this_thread::yield();
            AWork(t);
        });
    for (auto& th : threads) th.join();
}

struct TThreadRecord {
    TDefaultOptions header;
    int n;
};

int RefuseHandler(void* ARec, const char*, const char* AArg) {
    ReportErrorFmt(ARec, false, "refused %s", AArg);
    // Lets the other threads run between this report and the texts appended to it.
    std::this_thread::yield();
    return AVERROR(EINVAL);
}

const TOptionDef ThreadTable[] = {
    {"refuse", OF_ARG, OptFunc(RefuseHandler), "always refuses", "x"},
    {"n", OF_ARG | OF_INT | OF_OFFSET, OptOff(offsetof(TThreadRecord, n)), "a number", "n"},
    {nullptr, 0, {}, nullptr, nullptr},
};

class OptionThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg();
        // The error texts are what is checked; the log lines they also produce are not.
        av::util.av_log_set_level(AV_LOG_QUIET);
    }
    static void TearDownTestSuite() { FFLoader().Unload(DecoderLibraries); }
};

std::string Einval() { return ErrorText(AVERROR(EINVAL)); }

// The chain of texts for an option that no table and no library knows.
std::string UnknownOptionError(const std::string& AName, const std::string& AArg) {
    const std::string notFound = ErrorText(AVERROR_OPTION_NOT_FOUND);
    return "Invalid option '" + AName + "' found\r\nFailed to set value '" + AArg +
           "' for option '" + AName + "': " + notFound + "\r\nparse option '-" + AName +
           "': " + notFound;
}

} // namespace

TEST_F(OptionThreads, EachThreadSeesItsOwnErrorText) {
    // Each case names the thread and the round in its option string, so an error text
    // taken from another thread shows.
    const struct {
        std::string (*text)(const std::string& ATag);
        std::string (*error)(const std::string& ATag);
    } cases[] = {
        {[](const std::string& tag) { return "-n 5 -refuse " + tag; },
         [](const std::string& tag) {
             return "refused " + tag + "\r\nFailed to set value '" + tag +
                    "' for option 'refuse': " + Einval() + "\r\nparse option '-refuse': " +
                    Einval();
         }},
        {[](const std::string& tag) { return "-n 1 -nope_" + tag + " 1"; },
         [](const std::string& tag) { return UnknownOptionError("nope_" + tag, "1"); }},
        {[](const std::string& tag) { return "-n 2 word_" + tag; },
         [](const std::string& tag) { return "Invalid option 'word_" + tag + "' found"; }},
        {[](const std::string& tag) { return "-refuse " + tag + " -n 3"; },
         [](const std::string& tag) {
             return "refused " + tag + "\r\nFailed to set value '" + tag +
                    "' for option 'refuse': " + Einval() + "\r\nparse option '-refuse': " +
                    Einval();
         }},
    };
    // The first wrong result of each thread.
    std::vector<std::string> wrong(ThreadCount);
    OnThreads([&](int t) {
        for (int r = 0; r < Rounds; ++r)
            for (const auto& c : cases) {
                const std::string tag = "t" + std::to_string(t) + "r" + std::to_string(r);
                TThreadRecord rec{};
                InitDefaultOptions(rec.header, nullptr);
                std::unique_ptr<char[]> args;
                const int ret = TokenizeOptionString(c.text(tag), args, [&](int argc, char** argv) {
                    return ParseOptionList(&rec, argc, argv, ThreadTable, nullptr);
                });
                FreeCmdUtilsOpts(rec.header.def_opts);
                if ((ret >= 0 || LastOptionError != c.error(tag)) && wrong[t].empty())
                    wrong[t] = c.text(tag) + " -> " + LastOptionError;
            }
    });
    for (int t = 0; t < ThreadCount; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

// The decoder reports option errors through the same text: decoders loading with bad
// options on several threads each keep their own message.
TEST_F(OptionThreads, DecodersOnSeveralThreadsKeepTheirOwnMessages) {
    std::vector<std::string> wrong(ThreadCount);
    OnThreads([&](int t) {
        TDERevedor decoder;
        for (int r = 0; r < Rounds; ++r) {
            const std::string name = "bogus_t" + std::to_string(t) + "r" + std::to_string(r);
            const bool loaded = decoder.LoadFile("unused.wav", "-" + name + " 1");
            if ((loaded || decoder.LastErrMsg() != UnknownOptionError(name, "1")) && wrong[t].empty())
                wrong[t] = name + " -> " + decoder.LastErrMsg();
        }
    });
    for (int t = 0; t < ThreadCount; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

// Help collects the library log lines of its own thread only, while other threads write
// to the log with and without collecting.
TEST_F(OptionThreads, HelpTextCollectsOnlyItsOwnThread) {
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        while (!stop.load()) LogText(nullptr, AV_LOG_INFO, "noise\n");
    });
    std::vector<std::string> wrong(ThreadCount);
    OnThreads([&](int t) {
        for (int r = 0; r < Rounds; ++r) {
            std::string expected;
            const std::string text = CollectHelpText([&] {
                for (int line = 0; line < 5; ++line) {
                    const std::string l = "thread " + std::to_string(t) + " round " +
                                          std::to_string(r) + " line " + std::to_string(line) + "\n";
                    LogText(nullptr, AV_LOG_INFO, l);
                    expected += l;
                    std::this_thread::yield();  // lets the other threads write meanwhile
                }
                // Less important lines are not help.
                LogText(nullptr, AV_LOG_DEBUG, "debug line\n");
            });
            if (text != expected && wrong[t].empty()) wrong[t] = text;
        }
    });
    stop.store(true);
    noise.join();
    for (int t = 0; t < ThreadCount; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
    // No capture is left behind: a line written now goes to no help text.
    LogText(nullptr, AV_LOG_INFO, "after the threads\n");
    EXPECT_EQ(CollectHelpText([] {}), "");
}

// Formats registered while other threads look formats up are all found afterwards, and
// every look-up sees either nothing or the registered descriptor.
TEST_F(OptionThreads, CustomFormatsRegisterWhileOthersLookUp) {
    constexpr int count = 48;
    static char names[count][24];
    static AVInputFormat formats[count];
    for (int i = 0; i < count; ++i) {
        std::snprintf(names[i], sizeof names[i], "vxthreadfmt%d", i);
        formats[i] = AVInputFormat{};
        formats[i].name = names[i];
    }
    std::atomic<bool> registering{true};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < ThreadCount - 1; ++t)
        readers.emplace_back([&] {
            while (registering.load()) {
                for (int i = 0; i < count; ++i) {
                    const AVInputFormat* f = FindCustomInputFormat(names[i]);
                    if (f && f != &formats[i]) ++wrong;
                }
                std::this_thread::yield();
            }
        });
    for (int i = 0; i < count; ++i) {
        RegisterCustomInputFormat(&formats[i]);
        std::this_thread::yield();
    }
    registering.store(false);
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < count; ++i) EXPECT_EQ(FindCustomInputFormat(names[i]), &formats[i]) << names[i];
}

// Threads that ask for the report at the same moment share one file, opened once.
TEST_F(OptionThreads, ReportOpensOnceForThreadsAskingAtOnce) {
    test::TempDir dir;
    const std::string path = dir.File("report.log");
    ASSERT_EQ(setenv("FFREPORT", ("file=" + path).c_str(), 1), 0);
    std::vector<FILE*> files(ThreadCount);
    OnThreads([&](int t) { files[t] = OpenReportFile(); });
    const std::string name = ReportFileName();
    CloseReportFile();
    unsetenv("FFREPORT");
    for (int t = 0; t < ThreadCount; ++t) {
        EXPECT_NE(files[t], nullptr) << "thread " << t;
        EXPECT_EQ(files[t], files[0]) << "thread " << t;
    }
    EXPECT_EQ(name, path);
    const std::string text = test::ReadFile(path);
    size_t headers = 0;
    for (size_t at = text.find("Report written to"); at != std::string::npos;
         at = text.find("Report written to", at + 1))
        ++headers;
    EXPECT_EQ(headers, 1u) << text;
}
