/*
 * Pins both texts at ordinary values and at the ends of the 16-bit range.
 */
#include "classic_commands/date_text.h"

#include <gtest/gtest.h>

namespace classic_commands {
namespace {

TEST(DateText, ListingForms) {
  EXPECT_EQ(date_text(2252), "  03/01/84 ");
  EXPECT_EQ(date_text(8036), "  01/01/100 ");
  EXPECT_EQ(date_text(0), "  12/31/77 ");
  // Day numbers wrap as signed: 65535 acts as -1, the day before day 0.
  EXPECT_EQ(date_text(65535), "  12/30/77 ");
  EXPECT_EQ(date_text(60788), "  12/31/64 ");
  EXPECT_EQ(time_text(0x6DAF), "13:45:30");
  EXPECT_EQ(time_text(0), "00:00:00");
  EXPECT_EQ(time_text(0xFFFF), "31:63:62");
}

}  // namespace
}  // namespace classic_commands
