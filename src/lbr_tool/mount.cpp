// lbr mount: libraries, compressed files and folders of them shown as a
// folder that every program can read (see mount_tree.h for what is shown,
// mount_fuse.cpp for how it is served). -f and -o follow the FUSE file
// systems' convention (the foreground; options passed on), not the other
// commands'.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lbr_tool/mount_fuse.h"
#include "lbr_tool/mount_tree.h"
#include "lbr_tool/tool.h"
#include "platform/mount_host.h"

namespace lbr_tool {
namespace {

// Turns the command line of the mount command into one MountOptions and hands it to serve_mount.
// add_mount_command binds the flags to a shared MountArguments, and its callback runs mount once
// the arguments are parsed. There take_options splits the -o lists, then the sources are checked
// in order and the mount point last. Up to serve_mount, the first problem ends the run with a
// message and the usage status, so nothing is mounted on a partly checked set of arguments.
struct MountArguments {
  std::vector<std::string> paths;  // SOURCE... MOUNTPOINT
  bool foreground = false;
  bool writable = false;
  bool raw = false;
  bool lower = false;
  bool recursive = false;
  bool libraries_only = false;
  bool salvage = false;
  TextOption text;
  std::vector<std::string> options;
  // 0 means that -j was not given: the range check on the option admits only 1 to 64.
  int jobs = 0;
};

// "64M", "512k", "1G", "1000": bytes.
bool parse_size(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  size_t used = 0;
  unsigned long long n = 0;
  try {
    // stoull stops at the first character that is no digit and counts what it took: "64M" gives n
    // = 64 and used = 2, which leaves "M" as the unit. Text without a leading number, or a number
    // too large for the type, throws and so returns false.
    n = std::stoull(text, &used);
  } catch (...) {
    return false;
  }
  std::string unit = text.substr(used);
  uint64_t scale = 1;
  // Other spellings, "MB" among them, are refused; no unit leaves the scale at 1. "64M" becomes 64
  // * 2^20 = 67108864. out is written only on success.
  if (unit == "k" || unit == "K" || unit == "KiB") scale = uint64_t(1) << 10;
  else if (unit == "m" || unit == "M" || unit == "MiB") scale = uint64_t(1) << 20;
  else if (unit == "g" || unit == "G" || unit == "GiB") scale = uint64_t(1) << 30;
  else if (!unit.empty()) return false;
  out = uint64_t(n) * scale;
  return true;
}

// The -o options: the mount's own taken out (cache=SIZE, umask=OCTAL),
// the rest passed on to FUSE.
bool take_options(Tool& tool, const std::vector<std::string>& given, MountOptions& o) {
  // Lists are taken in the order given, so a later cache= or umask= replaces an earlier one. On
  // false, o may already be partly filled, and mount drops it.
  for (const std::string& list : given) {
    size_t at = 0;
    while (at <= list.size()) {
      size_t comma = list.find(',', at);
      std::string one = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      // The loop still runs when at equals the size (an empty last piece), so only size + 1 ends
      // it.
      at = comma == std::string::npos ? list.size() + 1 : comma + 1;
      // An empty piece, as in "a,,b" or after a trailing comma, is skipped and never reaches FUSE.
      if (one.empty()) continue;
      if (one.compare(0, 6, "cache=") == 0) {
        if (!parse_size(one.substr(6), o.cache_bytes)) {
          tool.problem("-o " + one, "not a size (bytes, or with k, M or G)");
          return false;
        }
      } else if (one.compare(0, 6, "umask=") == 0) {
        try {
          size_t used = 0;
          unsigned long mask = std::stoul(one.substr(6), &used, 8);
          // Base 8 parsing stops at an 8 or 9: "028" uses 2 of its 3 characters and is refused.
          // The throw shares the message below with text that stoul itself rejects.
          if (used != one.size() - 6 || mask > 0777) throw std::invalid_argument("");
          o.umask = uint32_t(mask);
        } catch (...) {
          tool.problem("-o " + one, "not an octal mask (000 to 777)");
          return false;
        }
      } else if (one == "rw") {
        // Refused even when -w is given: only the flag decides about writing.
        tool.problem("-o rw", "lbr mount writes only with -w");
        return false;
      } else {
        o.fuse_options.push_back(one);
      }
    }
  }
  return true;
}

void mount(Tool& tool, const MountArguments& a) {
  // The parser's required() is content with a single path, so the minimum of two is checked here.
  if (a.paths.size() < 2) {
    tool.problem("mount", "needs a SOURCE and a MOUNTPOINT");
    usage_hint(tool, "lbr mount");
    tool.status = kUsage;
    return;
  }
  MountOptions o;
  o.foreground = a.foreground;
  o.writable = a.writable;
  o.raw = a.raw;
  o.lower = a.lower;
  o.recursive = a.recursive;
  o.libraries_only = a.libraries_only;
  o.salvage = a.salvage;
  o.text = a.text.mode();
  // Set before take_options runs, so that a umask= given with -o replaces it. 0222 takes the write
  // bit from everyone, 0022 leaves it to the owner.
  o.umask = a.writable ? 0022 : 0222;
  // By default half the cores read members through ahead of need: the
  // others answer the kernel and run the programs that read the mount.
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which gives 1 job here. 8 cores
  // give 4, 3 give 2.
  o.jobs = a.jobs > 0 ? a.jobs : int(cores > 1 ? (cores + 1) / 2 : 1);
  if (!take_options(tool, a.options, o)) {
    tool.status = kUsage;
    return;
  }
  for (size_t i = 0; i + 1 < a.paths.size(); ++i) {
    const std::string& source = a.paths[i];
    platform::HostInfo info;
    if (platform::Error e = platform::host_info(source, info, true)) {
      tool.problem(source, e == ENOENT ? "no such file or folder" : "cannot use: " + platform::reason(e));
      tool.status = kUsage;
      return;
    }
    if (info.kind != platform::HostInfo::Kind::kFile &&
        info.kind != platform::HostInfo::Kind::kFolder) {
      tool.problem(source, "neither a file nor a folder");
      tool.status = kUsage;
      return;
    }
    // In the background fuse_daemonize moves the process to the root folder, where a relative path
    // would no longer lead to its source.
    o.sources.push_back(platform::absolute_path(source));
  }
  const std::string& point = a.paths.back();
  platform::HostInfo info;
  if (platform::Error e = platform::host_info(point, info, true)) {
    tool.problem(point, e == ENOENT ? "no such folder to mount on" : "cannot use: " + platform::reason(e));
    tool.status = kUsage;
    return;
  }
  if (info.kind != platform::HostInfo::Kind::kFolder) {
    tool.problem(point, "not a folder: a mount point is an empty folder");
    tool.status = kUsage;
    return;
  }
  std::vector<platform::HostItem> items;
  if (platform::Error e = platform::host_list(point, items)) {
    tool.problem(point, "cannot read: " + platform::reason(e));
    tool.status = kUsage;
    return;
  }
  // A mount hides what its folder held for as long as it lasts.
  if (!items.empty()) {
    tool.problem(point, "not empty: lbr mount mounts only on an empty folder");
    tool.status = kUsage;
    return;
  }
  o.mountpoint = platform::absolute_path(point);
  // Must come before serve_mount, which in the background detaches the process from its standard
  // output.
  tool.console.flush();
  std::string why;
  // Returns only when the mount has ended or could not be started; why is filled in whenever the
  // status is not 0.
  int status = serve_mount(o, why);
  if (status != 0) tool.problem("mount", why);
}

}  // namespace

void add_mount_command(CLI::App& command, Tool& tool) {
  // The options keep references to these fields, and parsing happens after this function has
  // returned. The callback's copy of the pointer keeps them alive; tool is held by reference and
  // must outlive the command.
  auto a = std::make_shared<MountArguments>();
  CLI::App* cmd = &command;
  cmd->add_flag("-f", a->foreground,
                "Stay in the foreground (as FUSE file systems take -f), reasons on standard error");
  cmd->add_option("-o", a->options,
                  "Options, comma-separated: cache=SIZE (decoded members kept, default 64M), "
                  "umask=OCTAL, and FUSE's own (allow_other, ...)")
      ->type_name("OPT")
      // One value to each -o, as FUSE file systems take it: what follows
      // is the SOURCE.
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_flag("-w", a->writable,
                "Writable: files written, removed and renamed in a library's folder change it");
  CLI::Option* raw =
      cmd->add_flag("--raw", a->raw, "The stored members under their stored names, nothing expanded");
  add_text_option(*cmd, a->text);
  // CLI11 looks up an excluded option by its name and throws if it is not there yet, so
  // add_text_option has to come first.
  raw->excludes("-a")->excludes("--text");
  cmd->add_flag("-L", a->lower, "Names in lower case");
  cmd->add_flag("--recursive", a->recursive,
                "A member that is a library (.LBR, .LQR, ...) shown as a folder too");
  cmd->add_flag("--libraries-only", a->libraries_only,
                "In folders, only libraries: other files left out");
  CLI::Option* salvage = cmd->add_flag(
      "--salvage", a->salvage,
      "Each library shown as what lbr salvage writes of it (with --raw and -L as salvage "
      "takes them): read-only");
  // An exclusion holds in both directions, whichever option comes first on the command line.
  salvage->excludes("-w")->excludes("--text")->excludes("-a")->excludes("--recursive");
  cmd->add_option("-j", a->jobs,
                  "Members read through at once, ahead of need (default: half the cores)")
      ->check(CLI::Range(1, 64));
  cmd->add_option("PATH", a->paths, "SOURCE... MOUNTPOINT: libraries, compressed files or "
                                    "folders, then the empty folder to mount on")
      ->required()
      ->check(not_standard_input());
  cmd->callback([&tool, a] { mount(tool, *a); });
}

}  // namespace lbr_tool
