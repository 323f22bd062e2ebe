// The usage text, as both programs print it with their own settings.
#pragma once

#include <string>

namespace testing_support {

// banner: "PAMU Ver 5.00, 25 May 85" and the like.
inline std::string expected_usage(const std::string& banner,
                                  const std::string& program) {
  return banner + "; LBR library maintenance, on Linux\n"
         "Use:  " + program + " -[tlaeudrs] lbrfile afn afn afn...   "
         "Where [] is one of:\n"
         "\tt | l List of files in LBR file,\n"
         "\ta     Extract all files from the LBR file,\n"
         "\te     Extract file(s) from LBR file,\n"
         "\tu     Add to or create LBR file, (wildcards ok)\n"
         "\td     Delete a file from LBR file,\n"
         "\tr     Reorganize the LBR file.\n"
         "\ts     Stamp LBR file with directory update date.\n"
         "  \".LBR\" is assumed for the library file type.\n";
}

}  // namespace testing_support
