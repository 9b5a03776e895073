#include <gtest/gtest.h>

#include "console/console.h"
#include "tests/fake_dos.h"

TEST(FormatDecimal, Values) {
  char buf[11];
  FormatDecimal(0, buf);
  EXPECT_STREQ(buf, "0");
}
