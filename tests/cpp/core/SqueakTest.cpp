/*
 * Checks where the logger's five levels end up: on std::cerr, on a stream set for a level, or
 * nowhere. Outputs and threshold are shared by the whole process, so a fixture resets them around
 * each test and swaps the buffer of std::cerr to capture it. The tests change an output, the
 * threshold or VORN_VERBOSE_LEVEL, write one line per level and compare the captured text. A
 * change to the variable is followed by reset() before the threshold is checked.
 */
#include "core/Utils/Squeak.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace VORN {
namespace {

// The values run from 0 to 4 in this order; the tests use them as array indexes and expect them as
// numbers in the output.
constexpr Squeak::errorLevel kLevels[] = {Squeak::debug, Squeak::info, Squeak::warning,
                                          Squeak::error, Squeak::fatal};

// Each test starts from the default threshold with std::cerr captured, and leaves the
// logger, std::cerr and VORN_VERBOSE_LEVEL as it found them.
class SqueakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, because unsetenv may invalidate the pointer from getenv.
    if (const char* level = std::getenv("VORN_VERBOSE_LEVEL")) saved_environment_ = level;
    unsetenv("VORN_VERBOSE_LEVEL");
    Squeak::reset();
    saved_cerr_ = std::cerr.rdbuf(cerr_.rdbuf());
  }
  void TearDown() override {
    // Put back before cerr_ is destroyed, or std::cerr would write to a dead buffer.
    std::cerr.rdbuf(saved_cerr_);
    if (saved_environment_) {
      setenv("VORN_VERBOSE_LEVEL", saved_environment_->c_str(), 1);
    } else {
      unsetenv("VORN_VERBOSE_LEVEL");
    }
    // Comes last so that the logger sees the restored environment.
    Squeak::reset();
  }

  // Writes one line to every level's stream.
  static void WriteEveryLevel() {
    for (Squeak::errorLevel level : kLevels) Squeak::mout(level) << "level " << level << '\n';
  }

  std::string Cerr() const { return cerr_.str(); }

 private:
  std::ostringstream cerr_;
  std::streambuf* saved_cerr_ = nullptr;
  std::optional<std::string> saved_environment_;
};

TEST_F(SqueakTest, EachLevelWritesToTheStreamSetForIt) {
  std::ostringstream captured[5];
  for (Squeak::errorLevel level : kLevels) Squeak::setOutput(level, &captured[level]);
  WriteEveryLevel();
  for (Squeak::errorLevel level : kLevels) {
    EXPECT_EQ(captured[level].str(), "level " + std::to_string(level) + "\n");
  }
  EXPECT_EQ(Cerr(), "");
}

TEST_F(SqueakTest, NullOutputSilencesOnlyThatLevel) {
  std::ostringstream warnings;
  Squeak::setOutput(Squeak::warning, &warnings);
  Squeak::setOutput(Squeak::error, nullptr);
  WriteEveryLevel();
  // Numbers and manipulators must vanish as well as strings.
  Squeak::mout(Squeak::error) << 1.5 << std::endl;
  EXPECT_EQ(warnings.str(), "level 2\n");
  EXPECT_EQ(Cerr(), "level 1\nlevel 4\n");
}

TEST_F(SqueakTest, DefaultThresholdSilencesDebugOnly) {
  EXPECT_EQ(Squeak::getVerboseLevel(), Squeak::info);
  WriteEveryLevel();
  EXPECT_EQ(Cerr(), "level 1\nlevel 2\nlevel 3\nlevel 4\n");
}

TEST_F(SqueakTest, VerboseLevelSilencesTheLevelsBelowIt) {
  Squeak::setVerboseLevel(Squeak::error);
  WriteEveryLevel();
  EXPECT_EQ(Cerr(), "level 3\nlevel 4\n");

  // 5 lies above fatal, so nothing is added. The capture is never cleared, and each expectation
  // includes the earlier lines.
  Squeak::setVerboseLevel(5);
  WriteEveryLevel();
  EXPECT_EQ(Cerr(), "level 3\nlevel 4\n");

  Squeak::setVerboseLevel(Squeak::debug);
  WriteEveryLevel();
  EXPECT_EQ(Cerr(), "level 3\nlevel 4\nlevel 0\nlevel 1\nlevel 2\nlevel 3\nlevel 4\n");
}

TEST_F(SqueakTest, ResetRestoresStandardErrorAndTheThreshold) {
  std::ostringstream captured;
  Squeak::setOutput(Squeak::fatal, &captured);
  Squeak::setVerboseLevel(5);
  Squeak::reset();
  WriteEveryLevel();
  EXPECT_EQ(captured.str(), "");
  EXPECT_EQ(Cerr(), "level 1\nlevel 2\nlevel 3\nlevel 4\n");
}

struct EnvironmentCase {
  const char* text;
  int level;
};

TEST_F(SqueakTest, EnvironmentSetsTheThresholdWhenItIsALevel) {
  // 5 is accepted although the highest level is 4; text that is not wholly a number from 0 to 5
  // falls back to info.
  const EnvironmentCase cases[] = {{"0", 0}, {"3", 3}, {"5", 5}, {"", Squeak::info},
                                   {"6", Squeak::info}, {"-1", Squeak::info},
                                   {"2x", Squeak::info}, {"warning", Squeak::info}};
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.text);
    setenv("VORN_VERBOSE_LEVEL", c.text, 1);
    Squeak::reset();
    EXPECT_EQ(Squeak::getVerboseLevel(), c.level);
  }
  setenv("VORN_VERBOSE_LEVEL", "4", 1);
  Squeak::reset();
  WriteEveryLevel();
  EXPECT_EQ(Cerr(), "level 4\n");
}

}  // namespace
}  // namespace VORN
