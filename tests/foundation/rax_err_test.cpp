/*
 * Tests RaxErrToString's names for status codes, and the RAX_CHECK and RAX_CHECK_INFO macros. On a
 * negative status these macros throw a std::runtime_error whose message quotes the checked call,
 * the enclosing function, the file and line, and the code's name, plus any extra info.
 */
#include "foundation/rax_err.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Returns its argument unchanged, so every check quotes the same call text, Status(rc), whatever
// code is passed.
int Status(int rc) { return rc; }

// Returns the message of the runtime_error the check throws, or an empty string when the code
// passes.
std::string MessageOf(int rc) {
  try {
    RAX_CHECK(Status(rc));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return std::string();
}

// Codes 0 down to -8 have names. Any other value, positive or below -8, gets UKNOWN_ERROR_CODE.
TEST(RaxErrToString, NamesEveryCodeAndNothingElse) {
  const struct { int code; const char* name; } kCases[] = {
      {0, "NO_ERRORS"},        {-1, "BAD_ARGS"},   {-2, "NO_MEMORY"},
      {-3, "NOT_IMPLEMENTED"}, {-4, "INTERNAL_ERROR"}, {-5, "FILE_ERROR"},
      {-6, "NOT_SUPPORTED"},   {-7, "BAD_STATE"},  {-8, "NO_SENSE"},
      {-9, "UKNOWN_ERROR_CODE"}, {1, "UKNOWN_ERROR_CODE"}, {INT32_MIN, "UKNOWN_ERROR_CODE"},
  };
  for (const auto& c : kCases) EXPECT_EQ(RaxErrToString(c.code), c.name) << c.code;
}

// Only negative codes fail: 0 and positive values pass, and the extra info is ignored when nothing
// fails.
TEST(RaxCheck, ZeroAndPositivePass) {
  EXPECT_NO_THROW(RAX_CHECK(Status(0)));
  EXPECT_NO_THROW(RAX_CHECK(Status(7)));
  EXPECT_NO_THROW(RAX_CHECK_INFO(Status(3), std::string("unused")));
}

TEST(RaxCheck, MessageQuotesCallFunctionLineAndName) {
  const std::string m = MessageOf(-5);
  EXPECT_THAT(m, ::testing::StartsWith("Call of [Status(rc)] from ["));
  EXPECT_THAT(m, ::testing::HasSubstr("MessageOf(int)"));
  EXPECT_THAT(m, ::testing::MatchesRegex(".*:[0-9]+\\] failed with error FILE_ERROR"));
}

TEST(RaxCheck, UnknownCodeAndExtraInfo) {
  EXPECT_THAT(MessageOf(-9), ::testing::EndsWith("failed with error UKNOWN_ERROR_CODE"));
  try {
    RAX_CHECK_INFO(Status(-1), "Failed to load image from file " + std::string("a.tif"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::EndsWith(
        "failed with error BAD_ARGS. Extra info: Failed to load image from file a.tif"));
  }
}

}  // namespace
