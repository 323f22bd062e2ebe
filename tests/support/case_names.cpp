/*
 * Joins the index and the text's runs of letters and digits with '_': 3 and "a, b-" give 3_a_b,
 * without a trailing '_'.
 */
#include "support/case_names.h"

namespace testing_support {

std::string case_name(size_t index, const std::string& text) {
  std::string name = std::to_string(index);
  bool gap = true;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (plain) {
      if (gap) name += '_';
      name += c;
    }
    gap = !plain;
  }
  return name;
}

}  // namespace testing_support
