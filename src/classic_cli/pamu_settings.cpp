// The newer program's build settings.
#include "classic_cli/settings.h"

namespace classic_cli {

const BuildSettings& pamu_settings() {
  static const BuildSettings kPamu = {
      "PAMU Ver%s, %s; ",
      " 5.00",
      "25 May 85",
      {"pamu", "File not found, or not a Library.\n"},
      30,
  };
  return kPamu;
}

}  // namespace classic_cli
