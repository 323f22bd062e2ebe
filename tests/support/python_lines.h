// What a Python script of a test prints: the readers that are not ours
// (zipfile, tarfile) run on what our programs wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"

namespace testing_support {

// The script, written into `dir` as `name`, run with `args`: the lines it
// prints (its status checked).
inline std::vector<std::string> python_lines(const TempDir& dir, const std::string& name,
                                             const std::string& script,
                                             const std::vector<std::string>& args) {
  write_file(dir / name, script);
  std::vector<std::string> all = {dir / name};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = run(in_path("python3"), all, RunOptions{});
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace testing_support
