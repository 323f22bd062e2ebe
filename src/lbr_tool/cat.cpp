// lbr cat: members' contents to standard output, expanded unless --raw.
#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "lbr_tool/member_data.h"
#include "lbr_tool/member_info.h"
#include "lbr_tool/open.h"
#include "lbr_tool/overlap.h"
#include "lbr_tool/select.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {
namespace {

struct CatOptions {
  bool raw = false;
  TextOption text;
  bool overlapping = false;
  std::string library;
  std::vector<std::string> members;
};

class ConsoleSink : public decode::Sink {
 public:
  explicit ConsoleSink(platform::Console& console) : console_(console) {}
  // The console keeps its own failure for the end of the run.
  decode::Error write(const uint8_t* data, size_t length) override {
    console_.write_out(reinterpret_cast<const char*>(data), length);
    return 0;
  }

 private:
  platform::Console& console_;
};

void cat(Tool& tool, const CatOptions& options) {
  OpenedLibrary opened;
  if (!open_library(tool, options.library, lbr::Access::kReadOnly, opened)) return;
  lbr::Library& lib = opened.lib();
  ConsoleSink sink(tool.console);
  OverlapCheck overlap(lib, options.overlapping);
  for (int slot : select_members(tool, options.library, lib, options.members)) {
    if (!overlap.may_write(tool, options.library, slot)) continue;
    MemberData data(lib, slot);
    bool started = data.start();
    TextSink text(sink, options.text.mode(), started ? text_name(data, !options.raw) : "");
    if (started) data.pass(text, !options.raw);
    if (!data.read_ok()) {
      report_read_failure(tool, options.library, data.read());
      return;
    }
    text.finish();
    report_member_problems(tool, options.library, lib, data);
  }
}

}  // namespace

void add_cat_command(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* cmd = app.add_subcommand(
      "cat", "Write members' contents to standard output, expanded");
  add_text_option(*cmd, options->text);
  cmd->add_flag("--raw", options->raw, "The stored bytes, compressed members not expanded")
      ->excludes("-a")
      ->excludes("--text");
  add_overlapping_option(*cmd, options->overlapping);
  add_library_argument(*cmd, options->library, "The library");
  cmd->add_option("MEMBER", options->members,
                  "Members: names or patterns with * and ?, any letter case")
      ->required();
  cmd->callback([&tool, options] { cat(tool, *options); });
}

}  // namespace lbr_tool
