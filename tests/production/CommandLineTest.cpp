/*
 * Pins two kinds of text shown to the user: a command line, where an argument is quoted only if a
 * shell or reader could misread it, and the message an OsError builds from an error number. The
 * expected strings are exact, so a change of quoting rule or wording shows up here.
 */
#include "production/CommandLine.h"
#include "QtPrinters.h"
#include "production/OsError.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane;

namespace {

TEST(DisplayCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        QString argument;
        QString shown;
    };
    const Case cases[] = {
        // Bare: nothing a shell or a reader could misread.
        {"-ovc", "-ovc"},
        {"00:01:02.500", "00:01:02.500"},
        {"/v/clip.avi", "/v/clip.avi"},
        {"a=b,c", "a=b,c"},
        {QString::fromUtf8("片段.avi"), QString::fromUtf8("片段.avi")},
        // Quoted: empty, blanks, and characters with a meaning to a shell.
        {"", R"("")"},
        {"/my videos/a.avi", R"("/my videos/a.avi")"},
        {"tab\there", "\"tab\there\""},
        {"$HOME", R"("$HOME")"},
        {"`id`", R"("`id`")"},
        {"a;b|c&d", R"("a;b|c&d")"},
        {"*.avi", R"("*.avi")"},
        {"it's", R"("it's")"},
        {"(x)<y>", R"("(x)<y>")"},
        // Quote and backslash are escaped inside the quotes.
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"("C:\\dir\\")"},
    };
    // Each argument stands alone after a bare program name, so "prog " plus its own form is the
    // whole text.
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayCommandLine({"prog", {c.argument}}), "prog " + c.shown)
            << "argument: [" << c.argument.toStdString() << "]";
    }
}

TEST(DisplayCommandLine, ShowsProgramFirstThenArgumentsInOrder) {
    const CommandLine command{"/opt/my tools/mencoder", {"in.avi", "-o", "", "out file.avi"}};
    // The program's path is quoted by the same rule as the arguments, and the empty argument stays
    // visible as a pair of quotes.
    EXPECT_EQ(DisplayCommandLine(command),
              R"("/opt/my tools/mencoder" in.avi -o "" "out file.avi")");
    EXPECT_EQ(DisplayCommandLine({"mencoder", {}}), "mencoder");
}

TEST(OsError, MessageCarriesCodeAndSystemText) {
    const OsError missing(2);
    EXPECT_EQ(missing.code(), 2);
    EXPECT_EQ(std::string(missing.what()), std::string("系统错误，代码：2.\n") + std::strerror(2));
    // Code 0 gives a fixed sentence with no number or system text.
    EXPECT_EQ(std::string(OsError(0).what()), "OS 函数调用失败");
}

} // namespace
