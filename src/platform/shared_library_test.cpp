/*
 * Looks up a present and an absent function in the C library, and tries a file that cannot be
 * found, checking that error() names what was missing.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The C library's own strlen, found by name and called through the type
// its header gives it.
TEST(SharedLibrary, FindsAFunctionOfTheTypeItsHeaderDeclares) {
  platform::SharedLibrary c;
  ASSERT_TRUE(c.load("libc.so.6")) << c.error();
  // The decltype of an address is already a pointer type, so find deduces Function as strlen's own
  // type.
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(c.find("strlen", length)) << c.error();
  EXPECT_EQ(length("twelve bytes"), 12u);
}

TEST(SharedLibrary, AMissingFileSaysWhich) {
  platform::SharedLibrary none;
  EXPECT_FALSE(none.load("libnothing-of-this-name.so.7"));
  // The failed dlopen stored null, which is what loaded() tests.
  EXPECT_FALSE(none.loaded());
  EXPECT_NE(none.error().find("libnothing-of-this-name.so.7"), std::string::npos)
      << none.error();
}

TEST(SharedLibrary, AMissingFunctionSaysWhich) {
  platform::SharedLibrary c;
  ASSERT_TRUE(c.load("libc.so.6")) << c.error();
  void (*missing)() = nullptr;
  EXPECT_FALSE(c.find("no_function_of_this_name", missing));
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(c.error().find("no_function_of_this_name"), std::string::npos) << c.error();
}

}  // namespace
