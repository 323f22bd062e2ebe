// The lbr command run inside a test (apart from in_process.cpp, which the
// fuzzer links without the lbr command).
#include "lbr_tool/tool.h"
#include "support/in_process.h"

namespace testing_support {

InProcessRun run_lbr_in_process(platform::FileOps& files, platform::Clock& clock,
                                std::vector<std::string> args) {
  CaptureConsole console(std::nullopt);
  lbr_tool::Tool tool{files, console, clock};
  args.insert(args.begin(), "lbr");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  InProcessRun r;
  r.status = lbr_tool::run(int(argv.size()), argv.data(), tool);
  r.out = console.out;
  r.err = console.err;
  return r;
}

}  // namespace testing_support
