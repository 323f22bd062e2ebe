// lbr test: the health check of libraries: each directory's CRC, every
// member's CRC, that every member lies inside its file, and that every
// compressed member decodes with a good checksum. N libraries at once,
// their output in the order they were named.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/extents.h"
#include "lbr_tool/collect.h"
#include "lbr_tool/json.h"
#include "lbr_tool/progress.h"
#include "lbr_tool/shown_path.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/words.h"
#include "members/facts.h"
#include "members/member_data.h"
#include "members/methods.h"
#include "members/naming.h"
#include "members/open.h"
#include "members/overlap.h"
#include "members/pool.h"

namespace lbr_tool {
namespace {

struct TestOptions {
  bool quiet = false;
  bool json = false;
  bool recursive = false;
  unsigned jobs = 0;  // 0: one per core
  std::vector<std::string> libraries;
};

// One library's test, done by a worker and told in its turn: the
// problems found, its summary line, its JSON.
struct Tested {
  members::Report report;
  std::string summary;  // "" with -q or --json
  nlohmann::ordered_json json;
  bool out_of_memory = false;  // its test ran out of memory: nothing told
  // A compressed file holding no library, or one that does not decode
  // (what it holds unknown): counted among the compressed files.
  bool standalone = false;
  size_t decoded = 0;          // compressed members that decode well
  bool sound() const { return report.empty(); }
};

// Tests every live member; how many there are. A member that shares
// sectors with the directory or with a member before it is reported and
// not read: its bytes are another's. `trimmed`: the bytes of filler the
// file was trimmed of (trimmed_bytes()); `decoded`: the compressed members
// that decode well.
size_t test_members(const std::string& path, core::Library& lib, members::Report& report,
                    uint32_t& trimmed, size_t& decoded) {
  size_t count = 0;
  bytes::NullSink sink;
  members::OverlapCheck overlap(lib);
  for (int i : core::member_slots(lib)) {
    ++count;
    members::Problem shared;
    if (overlap.earlier_problem(i, path, shared)) {
      report.add(shared);
      continue;
    }
    members::MemberData data(lib, i);
    if (data.start()) data.pass(sink, true);
    if (!data.read_ok()) {
      report.add(members::read_failure(path, data.read()));
      break;
    }
    trimmed = std::max(trimmed, members::trimmed_bytes(lib, data));
    if (data.expanded() && members::decode_problem(data.decoded()).empty()) ++decoded;
    members::member_problems(lib, data, path, report);
  }
  return count;
}

// The bytes of the library's file past its last member.
uint64_t trailing_bytes(core::Library& lib) {
  platform::FileInfo info;
  if (lib.files.info(lib.handle(), info) != 0) return 0;
  return core::bytes_after_members(lib, info.size);
}

// Tests the library at the path, telling nothing: what it finds goes
// into `out`.
void test_library(const members::OpenPlace& place, const TestOptions& options,
                  const std::string& path, Tested& out) {
  members::OpenedInput opened;
  size_t count = 0;
  uint64_t trailing = 0;
  uint32_t trimmed = 0;
  const std::string shown = shown_path(path);
  bool opened_ok = members::open_input(place, path, core::Access::kReadOnly,
                                       members::Standalone::kTaken, opened, out.report);
  out.standalone = opened_ok ? opened.standalone() : opened.undecoded();
  const decode::Header& header = opened_ok ? opened.expansion().header : opened.found().header;
  if (opened_ok && !out.standalone) {
    count = test_members(path, opened.lib(), out.report, trimmed, out.decoded);
    trailing = trailing_bytes(opened.lib());
  }
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const members::Problem& p : out.report.problems()) problems.push_back(problem_json(p));
  const size_t found = out.report.size();
  out.json = {{"library", shown},
              {"path_hex", hex_of_bytes(path)},
              {"opened", opened_ok},
              {"compressed_file", out.standalone
                                      ? nlohmann::ordered_json(
                                            members::method_adjective(header.method))
                                      : nlohmann::ordered_json(nullptr)},
              {"members", count},
              {"trailing_bytes", trailing},
              {"trimmed", trimmed},
              {"problems", problems}};
  if (options.json || options.quiet) return;
  std::string summary = shown_path(members::input_name(path)) + ": ";
  summary += found == 0 ? "ok" : plural(found, "problem");
  if (out.standalone) {
    summary += std::string(" (a ") + members::method_adjective(header.method) + " file";
    if (header.data_offset != 0)
      summary += " holding " + members::shown_original_name(header.name);
    summary += opened_ok ? ")\n" : ", damaged)\n";
  } else if (!opened_ok) {
    summary += " (not opened)\n";
  } else {
    summary += " (" + plural(count, "member");
    if (trailing > 0) summary += ", " + plural(size_t(trailing), "byte") + " after the last member";
    if (trimmed != 0) summary += "; " + trimmed_text(trimmed);
    summary += ")\n";
  }
  out.summary = summary;
}

// What a run of many ends with: "4532 libraries, 4335 sound, 197 with
// problems; 23,808 compressed members decoded".
struct Totals {
  size_t libraries = 0, files = 0, sound = 0, decoded = 0;
  void add(const Tested& r) {
    (r.standalone ? files : libraries) += 1;
    if (r.sound()) ++sound;
    decoded += r.decoded;
  }
  std::string line() const {
    std::string text = std::to_string(libraries) + (libraries == 1 ? " library" : " libraries");
    if (files != 0) text += " and " + plural(files, "compressed file");
    size_t all = libraries + files;
    return text + ", " + std::to_string(sound) + " sound, " + std::to_string(all - sound) +
           " with problems; " + members::grouped(decoded) + " compressed member" +
           (decoded == 1 ? "" : "s") + " decoded\n";
  }
};

void test_all(Tool& tool, const TestOptions& options) {
  std::vector<std::string> paths = collect_paths(tool, options.libraries, options.recursive);
  size_t count = paths.size();
  // A worker holds memory of the budget only while it tests a library, never
  // while its result waits to be told: the budget keeps its plain rule (no
  // library past its total), which export's pool relaxes for its writer.
  members::OrderedPool<Tested> pool(members::pool_jobs(options.jobs, count));
  std::mutex mutex;
  size_t finished = 0;        // under the mutex
  size_t problems_found = 0;  // under the mutex
  auto work = [&](size_t i, members::OrderedPool<Tested>::Out& out) {
    Tested r;
    try {
      test_library(members::OpenPlace{tool.files, tool.clock, tool.memory}, options, paths[i], r);
    } catch (const std::bad_alloc&) {
      r = Tested();
      r.out_of_memory = true;
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      ++finished;
      problems_found += r.report.size();
    }
    out.put(std::move(r));
  };

  Progress progress(tool.console, tool.terminal, "lbr test", count, "libraries");
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  Totals totals;
  bool out_of_memory = false;
  progress.show(0, ", " + plural(0, "problem"));
  auto tell = [&](size_t, Tested& r) {
    progress.clear();
    if (r.out_of_memory) {
      out_of_memory = true;
      return false;
    }
    tool.tell(r.report);
    tool.out(r.summary);
    tool.console.flush();
    totals.add(r);
    document.push_back(std::move(r.json));
    size_t done = 0, problems = 0;
    {
      std::lock_guard<std::mutex> hold(mutex);
      done = finished;
      problems = problems_found;
    }
    if (done < count) progress.show(done, ", " + plural(problems, "problem"));
    return true;
  };
  pool.run(count, work, tell);
  if (out_of_memory) {
    tool.status = tell_out_of_memory(tool);
    return;
  }
  if (options.json) tool.out(json_text(document));
  else if (options.recursive && !options.quiet) tool.out(totals.line());
}

}  // namespace

void add_test_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<TestOptions>();
  CLI::App* cmd = &command;
  cmd->add_flag("-q", options->quiet, "No summary lines: only the problems");
  cmd->add_flag("--json", options->json,
                "One JSON document: each library with its problems");
  cmd->add_option("-j", options->jobs,
                  "Test N libraries at once (default: one per core; at most " +
                      std::to_string(members::kJobsMax) + ")")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  add_recursive_option(*cmd, options->recursive);
  add_library_argument(*cmd, options->libraries,
                       "Libraries and compressed files to test (folders with -r)");
  cmd->callback([&tool, options] { test_all(tool, *options); });
}

}  // namespace lbr_tool
