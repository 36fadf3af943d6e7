// The interrupt flag, its callback slot and its report on the error stack.
#include <gtest/gtest.h>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_intr.h"

namespace {

void first_callback() {}
void second_callback() {}

TEST(Interrupts, FlagRisesUntilCleared) {
  EXPECT_EQ(UTL_INTR_PENDING(), 0);
  UTL_INTR_SIMULATE();
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  UTL_INTR_SIMULATE();
  UTL_INTR_SET_TIMEOUT(5);  // stored only: the flag is untouched
  EXPECT_EQ(UTL_INTR_PENDING(), 1);
  UTL_INTR_CLEAR();
  EXPECT_EQ(UTL_INTR_PENDING(), 0);
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);  // raising the flag reports nothing
}

TEST(Interrupts, CallbackSlotReturnsThePreviousFunction) {
  EXPECT_EQ(UTL_INTR_CALLBACK(first_callback), nullptr);
  EXPECT_EQ(UTL_INTR_CALLBACK(second_callback), first_callback);
  EXPECT_EQ(UTL_INTR_CALLBACK(nullptr), second_callback);
  EXPECT_EQ(UTL_INTR_CALLBACK(nullptr), nullptr);
}

TEST(Interrupts, SetErrorReportsTheCancel) {
  UTL_INTR_SET_ERROR("UTL_SCAN_LINE");
  EXPECT_EQ(UTL_ERROR_IS_ABORT(), 1);
  EXPECT_EQ(UTL_ERROR_IS_WARNING(), 1);
  char sys[32], fac[32], sev[16], code[32];
  UTL_ERROR_INTERPRET(sys, fac, sev, code);
  EXPECT_STREQ(sys, "UTL");
  EXPECT_STREQ(fac, "INTR");
  EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"UTL_INTR_SET_ERROR", "UTL_SCAN_LINE"}));
}

}  // namespace
