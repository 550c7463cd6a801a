// The words of problem reports, as the Python host has always written them.
#include "engine/ProblemText.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VORN::engine;

// The expected texts set the limit at 400 characters: 400 stay whole, while 401 or more become the
// first 397 and three dots, 400 again. Blanks at either end go, and a run of blanks inside becomes
// one space.
TEST(ProblemTextTest, ErrorsAreJoinedOnWhiteSpaceAndCutToTheirLength) {
  const std::string long_text(500, 'e');
  const std::string accented = std::string(399, 'a') + "\xc3\xa9\xc3\xa9";  // 401 characters
  struct Case {
    std::string text;
    std::string shown;
  };
  // The "no break" text is written as two literals because a hex escape takes in all hex digits
  // after it, and the b of "break" is one.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"  two\n\tlines \r\n", "two lines"},
      {"no\xc2\xa0" "break\xe2\x80\xa8line\xe3\x80\x80wide", "no break line wide"},  // Unicode blanks
      {"x\x1cy\x1fz", "x y z"},
      {long_text, std::string(397, 'e') + "..."},
      {std::string(400, 'f'), std::string(400, 'f')},
      {accented, std::string(397, 'a') + "..."},
      {std::string(397, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", std::string(397, 'a') + "..."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortenError(c.text), c.shown) << c.text;
}

TEST(ProblemTextTest, SpillReportQuotesTheFirstThreeErrors) {
  EXPECT_EQ(SpillErrorsText(7, 3, {"one"}), "run 7 spill 3 came back with 1 error(s): one");
  // The count covers all five errors, the quotes only three, so the tail says 5 - 3 = 2 more.
  EXPECT_EQ(SpillErrorsText(1, 2, {"a", "b b", "c", "d", "e"}),
            "run 1 spill 2 came back with 5 error(s): a; b b; c (and 2 more)");
}

TEST(ProblemTextTest, NewErrorsFollowThoseTheSpillArrivedWith) {
  EXPECT_EQ(NewErrors({"old", "new"}, {"old"}), (std::vector<std::string>{"new"}));
  EXPECT_EQ(NewErrors({"old"}, {"old"}), std::vector<std::string>{});
  // A spill that could not be read comes back new, with only the new error.
  EXPECT_EQ(NewErrors({"new"}, {"old", "older"}), (std::vector<std::string>{"new"}));
  // Old errors are dropped only where the list begins with them; skipping one by count alone would
  // lose "other".
  EXPECT_EQ(NewErrors({"other", "new"}, {"old"}), (std::vector<std::string>{"other", "new"}));
}
