// The older program's build settings.
#include "classic_cli/settings.h"

namespace classic_cli {

const BuildSettings& pemi_settings() {
  static const BuildSettings kPemi = {
      "PEMI Ver%s, %s; ",
      " 4.01",
      "10 Sep 84",
      {"pemi", "Libray not found.\n"},
      128,
  };
  return kPemi;
}

}  // namespace classic_cli
