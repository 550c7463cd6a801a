/*
 * Checks what an exception of this class carries: its text, its level and a stack trace taken when
 * it is made. Both tests throw from one named function and look at what they catch, first through
 * std::exception and then as the class itself.
 */
#include "core/Utils/Exceptions.hh"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace VORN {
namespace coretest {

// Outside an anonymous namespace, so that the executable exports its name and the
// stack trace can show it.
[[gnu::noinline]] void ThrowFromNamedFunction() {
  // Not inlining this function keeps it as a frame of its own, which the trace test expects to
  // find first.
  throw Exceptions::Exception(Exceptions::recoverable, "No TOF1 space point",
                              "ReconTOFCuts::DoCuts");
}

}  // namespace coretest

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ExceptionTest, WhatGivesLocationAndMessage) {
  try {
    coretest::ThrowFromNamedFunction();
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& exc) {
    EXPECT_STREQ(exc.what(), "ReconTOFCuts::DoCuts: No TOF1 space point");
    const auto* vorn = dynamic_cast<const Exceptions::Exception*>(&exc);
    ASSERT_NE(vorn, nullptr);
    EXPECT_EQ(vorn->GetMessage(), "No TOF1 space point");
    EXPECT_EQ(vorn->GetLocation(), "ReconTOFCuts::DoCuts");
    EXPECT_EQ(vorn->GetErrorLevel(), Exceptions::recoverable);
  }
}

TEST(ExceptionTest, StackTraceIsDemangledAndStartsAtTheThrower) {
  try {
    coretest::ThrowFromNamedFunction();
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& exc) {
    const std::string& trace = exc.GetStackTrace();
    SCOPED_TRACE(trace);
    // The trace has one frame per line. The first must be the thrower, so the frames that build
    // the trace may not appear before it.
    const std::string first_frame = trace.substr(0, trace.find('\n'));
    EXPECT_THAT(first_frame, HasSubstr("VORN::coretest::ThrowFromNamedFunction()"));
    EXPECT_THAT(trace, HasSubstr("testing::Test::Run()")) << "outer frames are missing";
    EXPECT_THAT(trace, Not(HasSubstr("MakeStackTrace")));
    EXPECT_THAT(trace, Not(HasSubstr("_ZN4VORN8coretest")));
  }
}

}  // namespace
}  // namespace VORN
