// lbr test: the health check of libraries: each directory's CRC, every
// member's CRC, that every member lies inside its file, and that every
// compressed member decodes with a good checksum. N libraries at once,
// their output in the order they were named.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lbr_tool/buffer_console.h"
#include "lbr_tool/member_data.h"
#include "lbr_tool/member_info.h"
#include "lbr_tool/open.h"
#include "lbr_tool/streams.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {
namespace {

struct TestOptions {
  bool quiet = false;
  bool json = false;
  unsigned jobs = 0;  // 0: one per core
  std::vector<std::string> libraries;
};

// One library's test, done by a worker and told in its turn.
struct Tested {
  BufferConsole console;
  std::vector<std::string> problems;  // as recorded: "PATH: ..."
  nlohmann::ordered_json json;
  int status = kSuccess;
  bool ready = false;
};

std::string plural(size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// The problem text after the given prefix ("PATH: " or "PATH: MEMBER: ").
std::string after(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size())
                                                     : text;
}

// Tests every live member; how many there are.
size_t test_members(Tool& tool, const std::string& path, lbr::Library& lib,
                    nlohmann::ordered_json& problems) {
  size_t members = 0;
  NullSink sink;
  for (int i : lbr::member_slots(lib)) {
    ++members;
    MemberData data(lib, i);
    if (data.start()) data.pass(sink, true);
    if (!data.read_ok()) {
      report_read_failure(tool, path, data.read());
      problems.push_back({{"member", nullptr}, {"problem", after(tool.record->back(), path + ": ")}});
      break;
    }
    std::string name = member_name(data.entry());
    for (const std::string& p : member_problems(lib, data)) {
      tool.problem(path + ": " + name, p);
      problems.push_back({{"member", name}, {"problem", p}});
    }
  }
  return members;
}

void test_library(Tool& tool, const TestOptions& options, const std::string& path,
                  Tested& out) {
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  OpenedLibrary opened;
  size_t members = 0;
  bool opened_ok = open_library(tool, path, lbr::Access::kReadOnly, opened);
  for (const std::string& p : out.problems)
    problems.push_back({{"member", nullptr}, {"problem", after(p, path + ": ")}});
  if (opened_ok) members = test_members(tool, path, opened.lib(), problems);
  size_t found = out.problems.size();
  out.json = {{"library", path},
              {"opened", opened_ok},
              {"members", members},
              {"problems", problems}};
  if (options.json || options.quiet) return;
  std::string summary = path + ": ";
  summary += found == 0 ? "ok" : plural(found, "problem");
  summary += opened_ok ? " (" + plural(members, "member") + ")\n" : " (not opened)\n";
  tool.out(summary);
}

// The progress line on a terminal's standard error.
class Progress {
 public:
  Progress(platform::Console& console, bool shown, size_t total)
      : console_(console), shown_(shown), total_(total) {}
  void show(size_t done, size_t problems) {
    if (!shown_) return;
    std::string line = "\rlbr test: " + std::to_string(done) + " of " +
                       std::to_string(total_) + " libraries, " +
                       plural(problems, "problem") + "\033[K";
    console_.write_error(line.data(), line.size());
  }
  void clear() {
    if (!shown_) return;
    const char kErase[] = "\r\033[K";
    console_.write_error(kErase, sizeof kErase - 1);
  }

 private:
  platform::Console& console_;
  bool shown_;
  size_t total_;
};

void test_all(Tool& tool, const TestOptions& options) {
  size_t count = options.libraries.size();
  std::vector<Tested> results(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  size_t finished = 0;        // under the mutex
  size_t problems_found = 0;  // under the mutex
  auto work = [&] {
    for (;;) {
      size_t i = next++;
      if (i >= count) return;
      Tested& r = results[i];
      Tool own{tool.files, r.console, tool.clock};
      own.record = &r.problems;
      test_library(own, options, options.libraries[i], r);
      r.status = own.status;
      std::lock_guard<std::mutex> hold(mutex);
      r.ready = true;
      ++finished;
      problems_found += r.problems.size();
      changed.notify_one();
    }
  };
  unsigned jobs = options.jobs != 0 ? options.jobs
                                    : std::max(1u, std::thread::hardware_concurrency());
  jobs = unsigned(std::min<size_t>(jobs, std::max<size_t>(count, 1)));
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);

  Progress progress(tool.console, tool.terminal, count);
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  size_t told = 0, seen = 0;
  progress.show(0, 0);
  while (told < count) {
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
      r.console.play_back(tool.console);
      tool.console.flush();
      if (r.status != kSuccess) tool.status = r.status;
      document.push_back(std::move(r.json));
      r.console = BufferConsole();
      r.problems.clear();
    }
    if (told < count) progress.show(done, problems);
  }
  for (std::thread& t : workers) t.join();
  if (options.json) tool.out(json_text(document));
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
                  "Test N libraries at once (default: one per core)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  add_library_argument(*cmd, options->libraries, "Libraries to test");
  cmd->callback([&tool, options] { test_all(tool, *options); });
}

}  // namespace lbr_tool
