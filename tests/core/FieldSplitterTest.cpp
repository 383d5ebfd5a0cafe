#include "project/FieldSplitter.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

struct SplitCase {
    const char* line;
    std::vector<const char*> fields;
};

class SplitFieldsTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitFieldsTest, Splits) {
    const QStringList fields = SplitFields(QString::fromUtf8(GetParam().line));
    std::vector<std::string> actual;
    for (const QString& field : fields)
        actual.push_back(field.toStdString());
    std::vector<std::string> expected(GetParam().fields.begin(), GetParam().fields.end());
    EXPECT_EQ(actual, expected) << "line: [" << GetParam().line << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitFieldsTest,
    testing::Values(
        // What the writer produces.
        SplitCase{R"("/v/a b.avi">"640 X 480">00:01:02.500)",
                  {"/v/a b.avi", "640 X 480", "00:01:02.500"}},
        SplitCase{R"("/v/a.avi">00:00:01.000>00:00:02.000>62.5>0)",
                  {"/v/a.avi", "00:00:01.000", "00:00:02.000", "62.5", "0"}},
        // Outside quotes a blank ends a field and starts the next.
        SplitCase{"a b>c", {"a", "b", "c"}}, SplitCase{"640 X 480", {"640", "X", "480"}},
        // Two separators in a row give an empty field; a final one gives one too.
        SplitCase{"a>>b", {"a", "", "b"}}, SplitCase{"a>", {"a", ""}}, SplitCase{">a", {"", "a"}},
        SplitCase{">", {"", ""}},
        // Blank lines give no field at all.
        SplitCase{"", {}}, SplitCase{"   \t ", {}},
        // Blanks around fields and separators are skipped.
        SplitCase{"  a  >  b  ", {"a", "b"}}, SplitCase{"a > ", {"a"}},
        // Doubled quotes inside quotes stand for one.
        SplitCase{R"("say ""hi""">x)", {R"(say "hi")", "x"}}, SplitCase{R"("""")", {"\""}},
        SplitCase{R"("">x)", {"", "x"}},
        // Text right after a closing quote starts a new field.
        SplitCase{R"("a"b>c)", {"a", "b", "c"}},
        // A quote inside a bare field is part of it.
        SplitCase{R"(a"b>c)", {"a\"b", "c"}},
        // An unclosed quote takes the rest of the line.
        SplitCase{R"("open>x y)", {"open>x y"}},
        // Separators inside quotes are text.
        SplitCase{R"("a>b">c)", {"a>b", "c"}},
        // Control characters count as blanks.
        SplitCase{"a\x01"
                  "b\x1f"
                  "c",
                  {"a", "b", "c"}},
        // Non-ASCII text is stepped as characters.
        SplitCase{"\"/视频/片段 1.avi\">x", {"/视频/片段 1.avi", "x"}}));

} // namespace
