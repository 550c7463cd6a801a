// The module's own exceptions: the exact texts of what(), their stability, and that a
// NullInputException keeps its text whichever base it is caught as.

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "converters/NullInputException.hh"
#include "converters/VORNExceptionBase.hh"
#include "core/Utils/Exceptions.hh"

namespace VORN {
namespace {

// Names chosen to trip up a text built by formatting: empty, with quotes and a
// percent sign, and long enough to live outside any short-string buffer.
const std::string kNames[] = {
    "",
    "PyDictDataConverter",
    "it's 100% 'quoted'",
    std::string(300, 'n'),
};

TEST(ConverterExceptionsTest, WhatTextsAreExact) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE("name \"" + name + "\"");
    const VORNExceptionBase base(name);
    EXPECT_STREQ(base.what(), ("A VORNException was thrown by '" + name + "'").c_str());
    const NullInputException null_input(name);
    EXPECT_STREQ(null_input.what(), ("The input to '" + name + "' was a null pointer").c_str());
  }
  EXPECT_STREQ(NullInputException("").what(), "The input to '' was a null pointer");
  EXPECT_STREQ(VORNExceptionBase("").what(), "A VORNException was thrown by ''");
}

TEST(ConverterExceptionsTest, WhatIsStableAndItsFirstTextStaysReadable) {
  const NullInputException null_input(kNames[3]);
  const VORNExceptionBase base(kNames[3]);
  for (const std::exception* exc : {static_cast<const std::exception*>(&null_input),
                                    static_cast<const std::exception*>(&base)}) {
    const char* first = exc->what();
    const std::string first_copy = first;
    const char* second = exc->what();
    EXPECT_STREQ(second, first_copy.c_str());
    // Read through the first pointer after the second call: a text rebuilt on every
    // call would leave it dangling, which the address sanitizer reports.
    EXPECT_EQ(std::strlen(first), first_copy.size());
    EXPECT_STREQ(first, first_copy.c_str());
  }
}

TEST(ConverterExceptionsTest, ThrownCopyKeepsItsTextAfterTheOriginalIsGone) {
  std::optional<NullInputException> original(std::in_place, "StringDataConverter");
  const NullInputException copy = *original;
  original.reset();
  EXPECT_STREQ(copy.what(), "The input to 'StringDataConverter' was a null pointer");
  EXPECT_EQ(copy.GetName(), "StringDataConverter");
}

TEST(ConverterExceptionsTest, NullInputTextSurvivesCatchingAsAnyBase) {
  const std::string expected = "The input to 'DataDataConverter' was a null pointer";
  try {
    throw NullInputException("DataDataConverter");
  } catch (const std::exception& exc) {
    EXPECT_EQ(exc.what(), expected);
  }
  try {
    throw NullInputException("DataDataConverter");
  } catch (const VORNExceptionBase& exc) {
    EXPECT_EQ(exc.what(), expected);
    EXPECT_EQ(exc.GetName(), "DataDataConverter");
  }
}

TEST(ConverterExceptionsTest, NullInputIsNotAFrameworkException) {
  // The map base reports framework exceptions and other std::exceptions differently;
  // a null input must reach the second handler.
  bool reached_framework_handler = false;
  bool reached_std_handler = false;
  try {
    throw NullInputException("PyDictDataConverter");
  } catch (const Exceptions::Exception&) {
    reached_framework_handler = true;
  } catch (const std::exception&) {
    reached_std_handler = true;
  }
  EXPECT_FALSE(reached_framework_handler);
  EXPECT_TRUE(reached_std_handler);
}

}  // namespace
}  // namespace VORN
