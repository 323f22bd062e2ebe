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
#include "lbr_tool/buffer_console.h"
#include "lbr_tool/collect.h"
#include "members/member_data.h"
#include "members/pool.h"
#include "lbr_tool/member_info.h"
#include "lbr_tool/naming.h"
#include "lbr_tool/open.h"
#include "lbr_tool/overlap.h"
#include "lbr_tool/progress.h"
#include "lbr_tool/shown_path.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {
namespace {

struct TestOptions {
  bool quiet = false;
  bool json = false;
  bool recursive = false;
  unsigned jobs = 0;  // 0: one per core
  std::vector<std::string> libraries;
};

// One library's test, done by a worker and told in its turn.
struct Tested {
  BufferConsole console;
  std::vector<std::string> problems;  // as recorded: "PATH: ..."
  nlohmann::ordered_json json;
  int status = kSuccess;
  bool out_of_memory = false;  // its test ran out of memory: nothing told
  bool standalone = false;     // a compressed file holding no library
  size_t decoded = 0;          // compressed members that decode well
};

// The problem text after the given prefix ("PATH: " or "PATH: MEMBER: ").
std::string after(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size())
                                                     : text;
}

// Tests every live member; how many there are. A member that shares
// sectors with the directory or with a member before it is told and not
// read: its bytes are another's. `trimmed`: the bytes of filler the file
// was trimmed of (trimmed_bytes()); `decoded`: the compressed members that
// decode well.
size_t test_members(Tool& tool, const std::string& path, core::Library& lib,
                    nlohmann::ordered_json& problems, uint32_t& trimmed, size_t& decoded) {
  size_t members = 0;
  bytes::NullSink sink;
  OverlapCheck overlap(lib, false);
  const std::string shown = shown_path(path);
  for (int i : core::member_slots(lib)) {
    ++members;
    std::string name = member_name(lib.directory[i]);
    std::string shared = overlap.earlier_text(i);
    if (!shared.empty()) {
      tool.problem(path + ": " + name, shared);
      problems.push_back({{"member", name}, {"problem", shared}});
      continue;
    }
    members::MemberData data(lib, i);
    if (data.start()) data.pass(sink, true);
    if (!data.read_ok()) {
      report_read_failure(tool, path, data.read());
      problems.push_back({{"member", nullptr}, {"problem", after(tool.record->back(), shown + ": ")}});
      break;
    }
    trimmed = std::max(trimmed, trimmed_bytes(lib, data));
    if (data.expanded() && decode_problem(data.decoded()).empty()) ++decoded;
    for (const std::string& p : member_problems(lib, data)) {
      tool.problem(path + ": " + name, p);
      problems.push_back({{"member", name}, {"problem", p}});
    }
  }
  return members;
}

// The bytes of the library's file past its last member.
uint64_t trailing_bytes(core::Library& lib) {
  platform::FileInfo info;
  if (lib.files.info(lib.handle(), info) != 0) return 0;
  return core::bytes_after_members(lib, info.size);
}

void test_library(Tool& tool, const TestOptions& options, const std::string& path,
                  Tested& out) {
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  OpenedLibrary opened;
  size_t members = 0;
  uint64_t trailing = 0;
  uint32_t trimmed = 0;
  const std::string shown = shown_path(path);
  bool opened_ok =
      open_library(tool, path, core::Access::kReadOnly, opened, Standalone::kTaken);
  out.standalone = opened_ok && opened.standalone();
  for (const std::string& p : out.problems)
    problems.push_back({{"member", nullptr}, {"problem", after(p, shown + ": ")}});
  if (opened_ok && !out.standalone) {
    members = test_members(tool, path, opened.lib(), problems, trimmed, out.decoded);
    trailing = trailing_bytes(opened.lib());
  }
  size_t found = out.problems.size();
  out.json = {{"library", shown},
              {"path_hex", hex_of_bytes(path)},
              {"opened", opened_ok},
              {"compressed_file", out.standalone ? nlohmann::ordered_json(method_adjective(
                                                       opened.expansion().header.method))
                                                 : nlohmann::ordered_json(nullptr)},
              {"members", members},
              {"trailing_bytes", trailing},
              {"trimmed", trimmed},
              {"problems", problems}};
  if (options.json || options.quiet) return;
  std::string summary = shown + ": ";
  summary += found == 0 ? "ok" : plural(found, "problem");
  if (!opened_ok) {
    summary += " (not opened)\n";
  } else if (out.standalone) {
    summary += std::string(" (a ") + method_adjective(opened.expansion().header.method) +
               " file holding " + shown_original_name(opened.expansion().header.name) + ")\n";
  } else {
    summary += " (" + plural(members, "member");
    if (trailing > 0) summary += ", " + plural(size_t(trailing), "byte") + " after the last member";
    if (trimmed != 0) summary += "; " + trimmed_text(trimmed);
    summary += ")\n";
  }
  tool.out(summary);
}

// "12,345".
std::string grouped(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// What a run of many ends with: "4532 libraries, 4335 sound, 197 with
// problems; 23,808 compressed members decoded".
struct Totals {
  size_t libraries = 0, files = 0, sound = 0, decoded = 0;
  void add(const Tested& r) {
    (r.standalone ? files : libraries) += 1;
    if (r.status == kSuccess) ++sound;
    decoded += r.decoded;
  }
  std::string line() const {
    std::string text = std::to_string(libraries) + (libraries == 1 ? " library" : " libraries");
    if (files != 0) text += " and " + plural(files, "compressed file");
    size_t all = libraries + files;
    return text + ", " + std::to_string(sound) + " sound, " + std::to_string(all - sound) +
           " with problems; " + grouped(decoded) + " compressed member" +
           (decoded == 1 ? "" : "s") + " decoded\n";
  }
};

void test_all(Tool& tool, const TestOptions& options) {
  std::vector<std::string> paths = collect_paths(tool, options.libraries, options.recursive);
  size_t count = paths.size();
  members::OrderedPool<Tested> pool(members::pool_jobs(options.jobs, count),
                                    members::system_threads(), tool.memory);
  std::mutex mutex;
  size_t finished = 0;        // under the mutex
  size_t problems_found = 0;  // under the mutex
  auto work = [&](size_t i, members::OrderedPool<Tested>::Out& out) {
    Tested r;
    try {
      Tool own{tool.files, r.console, tool.clock};
      own.record = &r.problems;
      own.memory = tool.memory;
      test_library(own, options, paths[i], r);
      r.status = own.status;
    } catch (const std::bad_alloc&) {
      r = Tested();
      r.out_of_memory = true;
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      ++finished;
      problems_found += r.problems.size();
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
    r.console.play_back(tool.console);
    tool.console.flush();
    if (r.status != kSuccess) tool.status = r.status;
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

void add_test_command(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<TestOptions>();
  CLI::App* cmd = app.add_subcommand(
      "test", "Check libraries: directory and member CRCs, members inside "
              "the file, compressed members decoding with good checksums");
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
