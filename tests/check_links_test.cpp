// scripts/check-links.sh on small page trees: a link to a missing file fails the check and
// names the page, its line and the target; links that name existing files, web addresses,
// anchors of the same page and links inside code pass.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace vexmo::test;

namespace {

struct TLinkCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Pages;  // path in the tree, text
    std::string Reported;  // stderr: one line per broken link, empty when all are good
};

class CheckLinks : public ::testing::TestWithParam<TLinkCase> {};

TEST_P(CheckLinks, ReportsExactlyTheBrokenLinks) {
    const TLinkCase& c = GetParam();
    TempDir tree;
    std::filesystem::create_directories(tree.Path() / "docs" / "more");
    tree.WriteFile("docs/picture.png", "not really a picture");
    tree.WriteFile("docs/more/Notes.txt", "notes");
    for (const auto& [path, text] : c.Pages) tree.WriteFile(path, text);

    const TChildRun run = RunChild({VEXMO_SOURCE_DIR "/scripts/check-links.sh", tree.Path().string()}, 60);
    ASSERT_TRUE(run.Exited()) << run.Outcome();
    EXPECT_EQ(run.ExitCode, c.Reported.empty() ? 0 : 1) << run.Err;
    EXPECT_EQ(run.Err, c.Reported);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CheckLinks,
    ::testing::Values(
        TLinkCase{"ExistingFilesAndAddresses",
                  {{"README.md", "# Title\nSee [the notes](docs/more/Notes.txt), ![a picture](docs/picture.png)\n"
                                 "and [the guide](docs/guide.md#start), [the web](https://example.org/x.md),\n"
                                 "[mail](mailto:a@b.c) and [this page](#title).\n"},
                   {"docs/guide.md", "# Guide\nBack to [the front page](../README.md) or [notes](more/Notes.txt \"Notes\").\n"}},
                  ""},
        TLinkCase{"MissingFileInReadme",
                  {{"README.md", "# Title\n\nRead [the guide](docs/guide.md) first.\n"}},
                  "README.md:3: broken link: docs/guide.md\n"},
        TLinkCase{"MissingFileWithAnchor",
                  {{"README.md", "[ok](docs/picture.png) and [gone](docs/cli.md#vexmo-join)\n"}},
                  "README.md:1: broken link: docs/cli.md#vexmo-join\n"},
        // A docs page's links are relative to docs/, not to the repository.
        TLinkCase{"LinkResolvedFromThePagesFolder",
                  {{"README.md", "[guide](docs/guide.md)\n"},
                   {"docs/guide.md", "# Guide\n![picture](docs/picture.png)\n"}},
                  "docs/guide.md:2: broken link: docs/picture.png\n"},
        TLinkCase{"EveryBrokenLinkOfEveryPage",
                  {{"README.md", "[one](a.md) [fine](docs/picture.png) [two](b.md)\n"},
                   {"docs/guide.md", "\n\n[three](../c.md)\n"}},
                  "README.md:1: broken link: a.md\nREADME.md:1: broken link: b.md\n"
                  "docs/guide.md:3: broken link: ../c.md\n"},
        TLinkCase{"EmptyTarget", {{"README.md", "[nothing]()\n"}}, "README.md:1: broken link: \n"},
        TLinkCase{"CodeIsNotRead",
                  {{"README.md", "    [indented](no-such-file.md)\n```\n[fenced](no-such-file.md)\n```\n"
                                 "[real](docs/missing.md)\n"}},
                  "README.md:5: broken link: docs/missing.md\n"}),
    [](const ::testing::TestParamInfo<TLinkCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
