// Splitting option strings into argument vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/OptionTokenizer.h"

using namespace vexmo;

namespace {

std::vector<std::string> Tokenize(const std::string& AText) {
    std::unique_ptr<char[]> buffer;
    std::vector<std::string> args;
    int ret = TokenizeOptionString(AText, buffer, [&](int argc, char** argv) {
        EXPECT_EQ(argv[argc], nullptr);
        for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
        return argc;
    });
    EXPECT_EQ(ret, static_cast<int>(args.size()));
    return args;
}

using Args = std::vector<std::string>;

} // namespace

TEST(OptionTokenizer, SplitsByTheQuotingRules) {
    const struct {
        const char* text;
        Args expected;
    } cases[] = {
        {"", {}},
        {"   \t  ", {}},
        {"-i in.mp4 out.mp4", {"-i", "in.mp4", "out.mp4"}},
        {"\t-y\t\tout.mp4\t", {"-y", "out.mp4"}},
        {"  -y   \"my file.mp4\"  ", {"-y", "my file.mp4"}},
        {"a\\\"b", {"a\"b"}},                          // odd backslashes: literal quote
        {"\"a\"\"b\"", {"a\"b"}},                      // doubled quote inside quotes
        {"a\\\\\"b c\"", {"a\\b c"}},                  // even run: half, quote toggles
        {"a\\\\\\\"b", {"a\\\"b"}},                    // three: one backslash, literal quote
        {"C:\\dir\\file.mp4", {"C:\\dir\\file.mp4"}},  // backslashes not before a quote
        {"tail\\\\", {"tail\\\\"}},                    // trailing backslashes stay
        {"x\\", {"x\\"}},
        {"\"\"", {""}},                                // an empty quoted argument
        {"a \"\" b", {"a", "", "b"}},
        {"\"tab\tinside\"", {"tab\tinside"}},
        {"\"unbalanced arg", {"unbalanced arg"}},      // quote left open to the end
        {"\"a b\"c d", {"a bc", "d"}},                 // quoting inside a word
        {"-metadata title=\"Ünïcödé 名前\" out.mkv", {"-metadata", "title=Ünïcödé 名前", "out.mkv"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Tokenize(c.text), c.expected) << "text: " << c.text;
}

TEST(OptionTokenizer, QuotingStateCarriesOverToTheNextArgument) {
    // A doubled quote inside quotes gives a quote and ends quoting, so the closing
    // quote after b opens quoting again: " c " belongs to the same argument.
    EXPECT_EQ(Tokenize("\"a\"\"b\" c \"d e"), (Args{"a\"b c d", "e"}));
    // A quote that ends an argument with quoting open swallows the following blank.
    EXPECT_EQ(Tokenize("a\" b"), (Args{"a b"}));
}

TEST(OptionTokenizer, ReplacesThePreviousBlockAndReturnsTheCallbackResult) {
    std::unique_ptr<char[]> buffer;
    TokenizeOptionString("-a b", buffer, [](int, char**) { return 0; });
    const char* first = buffer.get();
    ASSERT_NE(first, nullptr);
    char** seen = nullptr;
    int ret = TokenizeOptionString("-x", buffer, [&](int argc, char** argv) {
        seen = argv;
        return argc == 1 ? -1234 : 0;
    });
    EXPECT_EQ(ret, -1234);
    // The argument vector lives in the caller's block and stays valid after the call.
    EXPECT_EQ(reinterpret_cast<char*>(seen), buffer.get());
    EXPECT_STREQ(seen[0], "-x");
    EXPECT_EQ(seen[1], nullptr);
}

TEST(OptionTokenizer, InvalidUtf8AndControlBytesPassThroughUnchanged) {
    std::string text = "-t \xff\xfe\x80 \"\xc3\" \x01\x7f";
    Args expected = {"-t", "\xff\xfe\x80", "\xc3", "\x01\x7f"};
    EXPECT_EQ(Tokenize(text), expected);
}

TEST(OptionTokenizer, LargeInputs) {
    // One argument of a megabyte.
    std::string big(1 << 20, 'x');
    Args one = Tokenize(big);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), big.size());

    // A megabyte of backslashes and quotes.
    std::string noisy;
    while (noisy.size() < (1u << 20)) noisy += "\\\\\\\"\" \t\"";
    std::unique_ptr<char[]> buffer;
    EXPECT_GE(TokenizeOptionString(noisy, buffer, [](int argc, char**) { return argc; }), 1);

    // Fifty thousand arguments keep their order.
    std::string many;
    for (int i = 0; i < 50000; ++i) many += "a" + std::to_string(i) + " ";
    Args args = Tokenize(many);
    ASSERT_EQ(args.size(), 50000u);
    EXPECT_EQ(args.front(), "a0");
    EXPECT_EQ(args[12345], "a12345");
    EXPECT_EQ(args.back(), "a49999");
}

TEST(OptionTokenizer, QuotedValuesComeBackExactly) {
    // Each value quoted between two other arguments must come back as one argument,
    // unchanged, with its neighbours intact: nothing in it may end the argument early,
    // open quoting for the next one or add arguments.
    const std::string values[] = {
        "out.mp4",
        "",
        "my file.mp4",
        "tab\there",
        "a\"b.mp4",
        "\"\"",
        "\"quoted\"",
        "ends with quote\"",
        "C:\\dir\\file.mp4",
        "trailing\\",
        "trailing\\\\",
        "\\\"",
        "a\\\\\"b",
        "x\" -f null \"y",           // an attempt to add options through the name
        "x.mp4\" -i \"/etc/passwd",
        "Ünïcödé 名前 🎬.mp4",
        "-leading-dash.mp4",
        "-y",
        "  blanks around  ",
    };
    for (const std::string& value : values) {
        const std::string text = "-y " + QuoteOptionValue(value) + " next";
        EXPECT_EQ(Tokenize(text), (Args{"-y", value, "next"})) << "value: " << value << "\ntext: " << text;
    }
}
