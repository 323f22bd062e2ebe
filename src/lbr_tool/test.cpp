// lbr test: the health check of libraries: each directory's CRC, every
// member's CRC, that every member lies inside its file, and that every
// compressed member decodes with a good checksum. N libraries at once,
// their output in the order they were named.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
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
  bool ready = false;
  bool out_of_memory = false;  // its test ran out of memory: nothing told
  // A compressed file holding no library, or one that does not decode
  // (what it holds unknown): counted among the compressed files.
  bool standalone = false;
  size_t decoded = 0;          // compressed members that decode well
  bool sound() const { return report.empty(); }
};

// At most this many libraries are tested at once, whatever -j asks.
constexpr unsigned kJobsMax = 64;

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

// The worker threads of a run: as many as can be started, up to the
// number wanted; none when not one could be, and then the caller does the
// work itself. They are stopped and joined when the object goes.
class Workers {
 public:
  Workers(unsigned wanted, const std::function<void()>& work, std::atomic<bool>& stop)
      : stop_(stop) {
    for (unsigned j = 0; j < wanted; ++j) {
      try {
        threads_.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the system would start no more: go on with fewer
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  }
  ~Workers() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  size_t started() const { return threads_.size(); }

 private:
  std::atomic<bool>& stop_;
  std::vector<std::thread> threads_;
};

void test_all(Tool& tool, const TestOptions& options) {
  std::vector<std::string> paths = collect_paths(tool, options.libraries, options.recursive);
  size_t count = paths.size();
  std::vector<Tested> results(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};  // no more libraries are begun
  size_t finished = 0;        // under the mutex
  size_t problems_found = 0;  // under the mutex
  auto work = [&] {
    while (!stop) {
      size_t i = next++;
      if (i >= count) return;
      Tested& r = results[i];
      bool out_of_memory = false;
      try {
        test_library(members::OpenPlace{tool.files, tool.clock, tool.memory}, options, paths[i],
                     r);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
        stop = true;
      }
      std::lock_guard<std::mutex> hold(mutex);
      r.out_of_memory = out_of_memory;
      r.ready = true;
      ++finished;
      problems_found += r.report.size();
      changed.notify_one();
    }
  };
  unsigned jobs = options.jobs != 0 ? options.jobs
                                    : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min(jobs, kJobsMax);
  jobs = unsigned(std::min<size_t>(jobs, std::max<size_t>(count, 1)));

  Progress progress(tool.console, tool.terminal, "lbr test", count, "libraries");
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  Totals totals;
  bool out_of_memory = false;
  {
    Workers workers(jobs, work, stop);
    if (workers.started() == 0) work();
    size_t told = 0, seen = 0;
    progress.show(0, ", " + plural(0, "problem"));
    while (told < count && !out_of_memory) {
      size_t done = 0, problems = 0;
      {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return finished != seen || results[told].ready; });
        seen = done = finished;
        problems = problems_found;
      }
      progress.clear();
      for (; told < count; ++told) {
        {
          std::lock_guard<std::mutex> look(mutex);
          if (!results[told].ready) break;
        }
        Tested& r = results[told];
        if (r.out_of_memory) {
          out_of_memory = true;
          break;
        }
        tool.tell(r.report);
        tool.out(r.summary);
        tool.console.flush();
        totals.add(r);
        document.push_back(std::move(r.json));
        r.report.clear();
        r.summary.clear();
      }
      if (told < count && !out_of_memory) progress.show(done, ", " + plural(problems, "problem"));
    }
  }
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
                  "Test N libraries at once (default: one per core; at most 64)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  add_recursive_option(*cmd, options->recursive);
  add_library_argument(*cmd, options->libraries,
                       "Libraries and compressed files to test (folders with -r)");
  cmd->callback([&tool, options] { test_all(tool, *options); });
}

}  // namespace lbr_tool
