// The API reference's settings (the build's Doxyfile, run on small header trees): a public
// or protected member without its comment, or an example part that does not exist, fails
// the run and is named; documented headers, private members and a getter with its setter
// under one group comment pass.  And the reference of the installed headers builds, with
// a page per component and the lifetime page.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace vexmo::test;

namespace {

std::string ReadText(const std::filesystem::path& APath) {
    std::ifstream in(APath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Doxygen with the build's settings; AOverrides replace some of them.
TChildRun RunDoxygen(const TempDir& ADir, const std::string& AOverrides) {
    const std::string config = ADir.WriteFile("Doxyfile", "@INCLUDE = " VEXMO_DOXYFILE "\n" + AOverrides);
    return RunChild({VEXMO_DOXYGEN, config}, 120);
}

struct TReferenceCase {
    const char* Name;
    std::string Header;   // include/api.h of the tree
    std::string Page;     // pages/page.md, using the example pages/part.cpp
    std::string Reported;  // a text stderr must hold; empty: the run passes
};

void PrintTo(const TReferenceCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

const char* const ExamplePart = "int main() {\n    //! [body]\n    return 0;\n    //! [body]\n}\n";

class ReferenceSettings : public ::testing::TestWithParam<TReferenceCase> {};

TEST_P(ReferenceSettings, FailOnWhatIsUndocumented) {
    if (std::string(VEXMO_DOXYGEN).empty()) GTEST_SKIP() << "doxygen is not installed";
    const TReferenceCase& c = GetParam();
    TempDir tree;
    std::filesystem::create_directories(tree.Path() / "include");
    std::filesystem::create_directories(tree.Path() / "pages");
    tree.WriteFile("include/api.h", c.Header);
    tree.WriteFile("pages/page.md", c.Page);
    tree.WriteFile("pages/part.cpp", ExamplePart);
    const std::string root = tree.Path().string();
    const TChildRun run = RunDoxygen(tree, "INPUT = " + root + "/pages/page.md " + root + "/include/api.h\n" +
                                               "USE_MDFILE_AS_MAINPAGE = " + root + "/pages/page.md\n" +
                                               "EXAMPLE_PATH = " + root + "/pages\n" + "OUTPUT_DIRECTORY = " +
                                               root + "/out\nSTRIP_FROM_PATH = " + root + "\n");
    ASSERT_TRUE(run.Exited()) << run.Outcome();
    if (c.Reported.empty()) {
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_TRUE(std::filesystem::exists(tree.Path() / "out" / "html" / "index.html"));
    } else {
        EXPECT_NE(run.ExitCode, 0) << run.Err;
        EXPECT_NE(run.Err.find(c.Reported), std::string::npos) << run.Err;
    }
}

const std::string DocumentedPage = "# Page {#mainpage}\n\\snippet part.cpp body\n";

INSTANTIATE_TEST_SUITE_P(
    Headers, ReferenceSettings,
    ::testing::Values(
        TReferenceCase{"Documented",
                       "#pragma once\n/// A namespace.\nnamespace n {\n/// A class.\nclass A {\npublic:\n"
                       "    /// Size in bytes.\n    int Size() const;\nprotected:\n    int FSize;  ///< Size()\n"
                       "private:\n    int FHidden;\n};\n}\n",
                       DocumentedPage, ""},
        TReferenceCase{"GetterAndSetterUnderOneComment",
                       "#pragma once\n/// A namespace.\nnamespace n {\n/// A class.\nclass A {\npublic:\n"
                       "    /// Size in bytes.\n    ///@{\n    int Size() const;\n    void SetSize(int v);\n"
                       "    ///@}\n};\n}\n",
                       DocumentedPage, ""},
        TReferenceCase{"UndocumentedPublicMember",
                       "#pragma once\n/// A namespace.\nnamespace n {\n/// A class.\nclass A {\npublic:\n"
                       "    /// Size in bytes.\n    int Size() const;\n    void SetSize(int v);\n};\n}\n",
                       DocumentedPage, "include/api.h:9: error: Member SetSize(int v) (function) of class n::A"},
        TReferenceCase{"UndocumentedProtectedMember",
                       "#pragma once\n/// A namespace.\nnamespace n {\n/// A class.\nclass A {\nprotected:\n"
                       "    int FSize;\n};\n}\n",
                       DocumentedPage, "include/api.h:7: error: Member FSize (variable) of class n::A"},
        TReferenceCase{"UndocumentedClass",
                       "#pragma once\n/// A namespace.\nnamespace n {\nclass A {\npublic:\n    /// Size.\n"
                       "    int Size() const;\n};\n}\n",
                       DocumentedPage, "include/api.h:4: error: Compound n::A"},
        TReferenceCase{"UndocumentedFreeFunction",
                       "#pragma once\n/// A namespace.\nnamespace n {\nint Count();\n}\n", DocumentedPage,
                       "include/api.h:4: error: Member Count() (function) of namespace n"},
        TReferenceCase{"MissingExamplePart",
                       "#pragma once\n/// A namespace.\nnamespace n {\n/// Counts.\nint Count();\n}\n",
                       "# Page {#mainpage}\n\\snippet part.cpp head\n",
                       "pages/page.md:2: error: block marked with [head] for \\snippet should appear twice"}),
    [](const ::testing::TestParamInfo<TReferenceCase>& AInfo) { return std::string(AInfo.param.Name); });

// The reference of the installed headers, as `cmake --build build --target docs` makes it.
TEST(ApiReference, BuildsWithAPagePerComponent) {
    if (std::string(VEXMO_DOXYGEN).empty()) GTEST_SKIP() << "doxygen is not installed";
    TempDir out;
    const TChildRun run = RunDoxygen(out, "OUTPUT_DIRECTORY = " + out.Path().string() + "\n");
    ASSERT_TRUE(run.Exited()) << run.Outcome();
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::filesystem::path html = out.Path() / "html";
    struct TPage {
        const char* File;
        const char* Holds;  // a text of the page: its example part, or a member
    };
    for (const TPage& page : std::vector<TPage>{
             {"encoder_page.html", "SetOnOutputVideoHook"},
             {"joiner_page.html", "RegisterJoinerFormat"},
             {"decoder_page.html", "CopyToBitmap"},
             {"logger_page.html", "SetOnLog"},
             {"loader_page.html", "LoadAVLib"},
             {"md_lifetime.html", "What a handler may call"},
             {"classvexmo_1_1TRURorerev.html", "AddTask"},
             {"classvexmo_1_1TVEDazode.html", "SetStreamCopy"},
             {"classvexmo_1_1TDERevedor.html", "DecodeAudio"},
             {"classvexmo_1_1TDAZevezo.html", "SetLogLevel"},
             {"classvexmo_1_1TFFLoader.html", "LibraryPath"},
         }) {
        SCOPED_TRACE(page.File);
        ASSERT_TRUE(std::filesystem::exists(html / page.File));
        EXPECT_NE(ReadText(html / page.File).find(page.Holds), std::string::npos);
    }
}

} // namespace
