// What the run makes of a JSON-lines line that the core library does not read as a
// spill: blank, a problem worded with its place in the line, or a JSON object for the
// module, with the module's errors it already holds.
#include "engine/LineJudgement.hh"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using VORN::engine::JudgeLine;
using VORN::engine::kMaxLineNesting;
using VORN::engine::LineJudgement;

namespace {

// Puts each line of a table through JudgeLine and compares the kind, the problem's wording, the
// slice of the line that holds the document, and the module's earlier errors. The expected kind
// decides which of these a case checks: a blank line must leave the problem empty, a problem must
// match its text in full, and a document is cut out of the line by the judged byte range. A second
// test takes one valid spill line and shortens it to each smaller length, where the judgement must
// stay a problem.
struct Case {
  const char* name;
  std::string line;
  // The loop switches on this expected kind to choose the check, so it also settles how the next
  // field is read.
  LineJudgement::Kind kind;
  // Unused for blank cases, whose problem is compared with an empty text directly. For a document
  // this is the raw slice, with its escapes as written.
  std::string problem_or_document;  // the problem, or the document's text in the line
  // Compared for each kind of line. A case that leaves it out therefore states that no earlier
  // errors are found, as with errors of the wrong type.
  std::vector<std::string> prior_errors = {};
};

// Arrays inside one another: Nested(3) gives "[[[]]]", 3 levels in 6 characters. Opening brackets
// come first, so the bracket that breaks a limit of 1000 stands at column 1001, which is the
// column that the nesting cases expect.
std::string Nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// 84 characters, all ASCII and with no white space. The zero byte case relies on that length,
// since a byte added after it stands at column 85; a change to this text moves that column. Being
// ASCII, it can be cut anywhere without splitting a character.
const std::string kSpill =
    R"({"run_number":1,"spill_number":2,"daq_event_type":"physics_event","recon_events":[]})";

}  // namespace

// Two ways of counting meet in this table. Text that is not UTF-8 is placed by byte, so 0xff after
// a character of two bytes is at byte 3; malformed JSON is placed by character, so the x in "é" x
// is at column 5 although it is the sixth byte. Earlier errors are expected decoded, unlike the
// document's text: escapes become characters, a lone surrogate becomes U+FFFD, and items that are
// no strings appear as their JSON text.
TEST(LineJudgementTest, EveryKindOfLineIsJudgedAndWordedWithItsPlace) {
  const auto blank = LineJudgement::kBlank;
  const auto problem = LineJudgement::kProblem;
  const auto document = LineJudgement::kDocument;
  const std::vector<Case> cases = {
      // White space only, JSON's and the rest: nothing to read.
      {"empty", "", blank, ""},
      {"blanks and tabs", "   \t ", blank, ""},
      {"a carriage return", "\r", blank, ""},
      {"ASCII separators", "\x0b\x0c\x1c\x1d\x1e\x1f", blank, ""},
      {"Unicode white space", "\u00a0\u3000\u2028\u0085\u2003", blank, ""},

      {"bytes that are no UTF-8", "\xff\xfe not text", problem, "not UTF-8 text at byte 1 (0xff)"},
      {"a sequence cut at the end", "ok \xc3", problem, "not UTF-8 text at byte 4 (0xc3)"},
      {"an encoded surrogate", "[\"\xed\xa0\x80\"]", problem, "not UTF-8 text at byte 3 (0xed)"},
      {"an overlong form", "\xc0\xaf", problem, "not UTF-8 text at byte 1 (0xc0)"},
      {"after a character of two bytes", "\xc3\xa9\xff", problem,
       "not UTF-8 text at byte 3 (0xff)"},

      {"truncated object", R"({"run_number": 1, "spill_number": )", problem,
       "malformed JSON at column 34: expected a value, found the end of the line"},
      {"no JSON at all", "not json", problem,
       "malformed JSON at column 1: expected a value, found 'not'"},
      {"a long word", std::string(50, 'a'), problem,
       "malformed JSON at column 1: expected a value, found 'aaaaaaaaaa...'"},
      {"two documents", R"({"a": 1}{"b": 2})", problem,
       "malformed JSON at column 9: expected the end of the line after the document, found '{'"},
      {"trailing garbage", R"({"a": 1} x)", problem,
       "malformed JSON at column 10: expected the end of the line after the document, found 'x'"},
      {"a zero byte after the document", kSpill + std::string("\0garbage", 8), problem,
       "malformed JSON at column 85: expected the end of the line after the document, "
       "found a zero byte"},
      {"a zero byte before the document", std::string("\0", 1) + kSpill, problem,
       "malformed JSON at column 1: expected a value, found a zero byte"},
      {"a zero byte in a string", std::string("{\"a\": \"x\0y\"}", 12), problem,
       "malformed JSON at column 9: a zero byte in a string (JSON writes it as an escape)"},
      {"a tab in a string", "{\"a\": \"b\tc\"}", problem,
       "malformed JSON at column 9: the control character 0x09 in a string (JSON writes it "
       "as an escape)"},
      {"an unclosed array", "[1, 2", problem,
       "malformed JSON at column 6: expected ',' or ']' after an item, found the end of the line"},
      {"no colon", R"({"a" 1})", problem,
       "malformed JSON at column 6: expected ':' after the member name, found '1'"},
      {"a trailing comma", R"({"a": 1,})", problem,
       "malformed JSON at column 9: expected a member name in double quotes, found '}'"},
      {"a name in single quotes", "{'a': 1}", problem,
       "malformed JSON at column 2: expected a member name in double quotes, found \"'\""},
      {"an unclosed string", R"({"a": "b)", problem,
       "malformed JSON at column 7: the string that starts here is not closed"},
      {"an unknown escape", R"({"a": "\q"})", problem,
       "malformed JSON at column 8: a backslash before 'q' in a string: JSON escapes only "
       "\" \\ / b f n r t u"},
      {"a short unicode escape", R"({"a": "\u12"})", problem,
       "malformed JSON at column 8: \\u in a string without four hex digits after it"},
      {"a bad literal", R"({"a": tru})", problem,
       "malformed JSON at column 7: expected a value, found 'tru'"},
      {"a leading zero", R"({"a": 01})", problem,
       "malformed JSON at column 8: expected ',' or '}' after a member, found '1'"},
      {"a point without digits", R"({"a": 1.})", problem,
       "malformed JSON at column 8: expected ',' or '}' after a member, found '.'"},
      {"a minus alone", R"({"a": -})", problem,
       "malformed JSON at column 7: expected a value, found '-'"},
      {"a byte order mark", "\xef\xbb\xbf{}", problem,
       "malformed JSON at column 1: expected a value, found a byte order mark (U+FEFF)"},
      {"a character that starts no value", "{\"a\": \xc3\xa9}", problem,
       "malformed JSON at column 7: expected a value, found the character U+00E9"},
      // Columns count characters from the line's start, white space before it too.
      {"columns count characters", "\"\xc3\xa9\" x", problem,
       "malformed JSON at column 5: expected the end of the line after the document, found 'x'"},
      {"white space before counts", "\u3000 [1,]", problem,
       "malformed JSON at column 6: expected a value, found ']'"},

      {"an array", "[1, 2, 3]", problem, "expected a spill object, found an array"},
      {"a string", R"("text")", problem, "expected a spill object, found a string"},
      {"a number", "-1.5e3", problem, "expected a spill object, found a number"},
      {"NaN", "NaN", problem, "expected a spill object, found a number"},
      {"minus infinity", "-Infinity", problem, "expected a spill object, found a number"},
      {"a huge integer", std::string(5000, '7'), problem, "expected a spill object, found a number"},
      {"true", "true", problem, "expected a spill object, found true"},
      {"false", "false", problem, "expected a spill object, found false"},
      {"null", "null", problem, "expected a spill object, found null"},
      {"nesting at the limit", Nested(kMaxLineNesting), problem,
       "expected a spill object, found an array"},
      {"nesting beyond the limit", Nested(kMaxLineNesting + 1), problem,
       "JSON nested too deeply at column 1001: more than 1000 levels of arrays and objects"},
      {"nesting beyond the limit, never closed", std::string(100000, '['), problem,
       "JSON nested too deeply at column 1001: more than 1000 levels of arrays and objects"},

      // JSON objects, whatever they hold, go to the module.
      {"a document of a newer version", R"({"format_version": 9})", document,
       R"({"format_version": 9})"},
      {"members of the wrong types",
       R"({"recon_events": [{"tof_event": {"tof0": "bad"}}], "run_number": "one"})", document,
       R"({"recon_events": [{"tof_event": {"tof0": "bad"}}], "run_number": "one"})"},
      {"NaN and infinities", R"({"x": NaN, "y": [Infinity, -Infinity]})", document,
       R"({"x": NaN, "y": [Infinity, -Infinity]})"},
      {"nested deeper than the module reads", "{\"a\": " + Nested(300) + "}", document,
       "{\"a\": " + Nested(300) + "}"},
      {"white space around", "\r \u00a0{\"a\": 1}\u2003\t\x1c", document, "{\"a\": 1}"},
      {"the module's earlier errors",
       R"({"errors": {"Other": ["x"], "MapCppReconCuts": ["an earlier failure", 5, )"
       R"("caf\u00e9\n", {"k": [1, "]"]}, "\ud83d\ude00 \ud800"]}})",
       document,
       R"({"errors": {"Other": ["x"], "MapCppReconCuts": ["an earlier failure", 5, )"
       R"("caf\u00e9\n", {"k": [1, "]"]}, "\ud83d\ude00 \ud800"]}})",
       {"an earlier failure", "5", "caf\xc3\xa9\n", R"({"k": [1, "]"]})",
        "\xf0\x9f\x98\x80 \xef\xbf\xbd"}},
      {"the last of duplicate members, names by their text",
       R"({"errors": {"MapCppReconCuts": ["first"]}, "err\u006frs": {"MapCppReconCuts": )"
       R"(["old"], "MapCppReconCuts": ["older", "oldest"]}})",
       document,
       R"({"errors": {"MapCppReconCuts": ["first"]}, "err\u006frs": {"MapCppReconCuts": )"
       R"(["old"], "MapCppReconCuts": ["older", "oldest"]}})",
       {"older", "oldest"}},
      {"errors that are no object", R"({"errors": ["MapCppReconCuts"]})", document,
       R"({"errors": ["MapCppReconCuts"]})"},
      {"the module's errors that are no array", R"({"errors": {"MapCppReconCuts": "x"}})",
       document, R"({"errors": {"MapCppReconCuts": "x"}})"},
  };
  for (const Case& c : cases) {
    // Many cases share the checks below, so a failure needs the case's name to be traced to its
    // row.
    SCOPED_TRACE(c.name);
    const LineJudgement judged = JudgeLine(c.line);
    EXPECT_EQ(judged.kind, c.kind);
    // Chosen by the expected kind, not the judged one. A wrong kind is reported above and the
    // fields are still compared, which shows what the line was taken for.
    switch (c.kind) {
      case LineJudgement::kBlank:
        EXPECT_EQ(judged.problem, "");
        break;
      case LineJudgement::kProblem:
        EXPECT_EQ(judged.problem, c.problem_or_document);
        break;
      case LineJudgement::kDocument:
        // Both bounds are asserted before the slice is taken. With begin past end the unsigned
        // length would wrap, and with begin past the line substr would throw. A failure here
        // leaves the test, so later cases do not run.
        ASSERT_LE(judged.begin, judged.end);
        ASSERT_LE(judged.end, c.line.size());
        // The range is in bytes of the original line and leaves out the white space around the
        // document. In the "white space around" case a carriage return, a space and a two-byte
        // U+00A0 put begin at 4, and the 8 bytes of the object put end at 12.
        EXPECT_EQ(c.line.substr(judged.begin, judged.end - judged.begin), c.problem_or_document);
        break;
    }
    // Outside the switch, so blank lines and problems are held to an empty list too. Order counts:
    // the errors must come in the order of the module's array.
    EXPECT_EQ(judged.prior_errors, c.prior_errors);
  }
}

// Sizes run from 1 to 83. Size 0 is left out because an empty line is blank, and the full 84
// because that is a whole document.
TEST(LineJudgementTest, ATruncatedLineIsMalformedAtItsEndWhereverItIsCut) {
  // Every cut of a spill line short of its end is a problem at the column where the
  // text ends or where the string it cuts starts; never a document, never blank.
  for (std::size_t size = 1; size < kSpill.size(); ++size) {
    // The number of characters kept, which is enough to rebuild the failing line from kSpill.
    SCOPED_TRACE(size);
    const LineJudgement judged = JudgeLine(kSpill.substr(0, size));
    // Asserted, since the wording checked next has a meaning only for a problem.
    ASSERT_EQ(judged.kind, LineJudgement::kProblem);
    // A search from the back that may start only at position 0 tests for a prefix. The column is
    // left open because it depends on the cut: after 1 character the text ends at column 2, and
    // after 5 the open member name is the one that starts at column 2. The message is printed on
    // failure to show it.
    EXPECT_EQ(judged.problem.rfind("malformed JSON at column ", 0), 0u) << judged.problem;
  }
}
