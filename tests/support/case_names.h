// Readable names for parameterised cases. Each case struct has a PrintTo
// that says what the case is; a suite whose cases carry no name of their
// own takes its test names from that text through PrintedCaseName.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace testing_support {

// The index, then the text with every run of bytes other than letters and
// digits as one '_': a valid test name, unique within its suite.
std::string case_name(size_t index, const std::string& text);

// A name generator for INSTANTIATE_TEST_SUITE_P: the case's index and
// what its PrintTo prints.
struct PrintedCaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return case_name(info.index, ::testing::PrintToString(info.param));
  }
};

}  // namespace testing_support
