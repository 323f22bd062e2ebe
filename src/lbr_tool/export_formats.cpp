#include "lbr_tool/export_formats.h"

#include <cstring>

#include "lbr_tool/archive_output.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

constexpr unsigned long long kMiB = 1ull << 20;

std::vector<std::string> split(const char* words) {
  std::vector<std::string> out;
  std::string word;
  for (const char* p = words;; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) out.push_back(word);
      word.clear();
      if (*p == '\0') return out;
    } else {
      word += *p;
    }
  }
}

// Every name of a row: its own, then its aliases.
std::vector<std::string> names_of(const ExportFormat& f) {
  std::vector<std::string> names{f.name};
  for (const std::string& alias : split(f.aliases)) names.push_back(alias);
  return names;
}

}  // namespace

const std::vector<ExportFormat>& export_formats() {
  // xz's first preset: its encoder holds about 9 MiB, where the default's
  // 94 MiB alone would pass the run's bound of 64; its threaded encoder
  // (which writes other bytes than the single one) about 16 MiB a thread.
  // zstd's threaded encoder holds some 24 MiB a thread at its default
  // level (buffers of four windows each). bzip2's 900k blocks hold about
  // 8 MiB; lz4 little; 7z's LZMA at the first preset as xz's.
  static const std::vector<ExportFormat> rows = {
      {"zip", "", Container::kZip, "", "", "", "", 0, kDeflateBytes, false},
      {"tar", "", Container::kLibarchive, "paxr", "", "", "", 0, 0, true},
      {"tar.gz", "tgz", Container::kLibarchive, "paxr", "gzip", "gzip:!timestamp", "", 0,
       kDeflateBytes, false},
      {"tar.xz", "txz", Container::kLibarchive, "paxr", "xz", "xz:compression-level=1",
       "xz:threads", 16 * kMiB, 10 * kMiB, false},
      {"tar.zst", "tzst", Container::kLibarchive, "paxr", "zstd", "", "zstd:threads", 24 * kMiB,
       4 * kMiB, false},
      {"tar.bz2", "tbz2", Container::kLibarchive, "paxr", "bzip2", "", "", 0, 8 * kMiB, false},
      {"tar.lz4", "", Container::kLibarchive, "paxr", "lz4", "", "", 0, 1 * kMiB, false},
      {"7z", "", Container::kLibarchive, "7zip", "", "7zip:compression=lzma1,7zip:compression-level=1",
       "", 0, 10 * kMiB, false},
      {"cpio", "", Container::kLibarchive, "cpio", "", "", "", 0, 0, false},
  };
  return rows;
}

const ExportFormat* export_format_named(const std::string& name) {
  for (const ExportFormat& f : export_formats())
    for (const std::string& n : names_of(f))
      if (n == name) return &f;
  return nullptr;
}

const ExportFormat* export_format_of_path(const std::string& path) {
  const ExportFormat* found = nullptr;
  size_t longest = 0;
  std::string lower = members::lower_case(path);
  for (const ExportFormat& f : export_formats())
    for (const std::string& n : names_of(f)) {
      std::string end = "." + n;
      if (lower.size() >= end.size() &&
          lower.compare(lower.size() - end.size(), end.size(), end) == 0 &&
          end.size() > longest) {
        found = &f;
        longest = end.size();
      }
    }
  return found;
}

std::vector<std::string> export_format_choices() {
  std::vector<std::string> out;
  for (const ExportFormat& f : export_formats())
    for (const std::string& n : names_of(f)) out.push_back(n);
  return out;
}

std::string export_format_names() {
  std::string out;
  const std::vector<ExportFormat>& rows = export_formats();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) out += i + 1 == rows.size() ? " or " : ", ";
    out += rows[i].name;
  }
  return out;
}

std::string export_format_endings() {
  std::string out;
  for (const std::string& n : export_format_choices()) {
    if (!out.empty()) out += ", ";
    out += "." + n;
  }
  return out;
}

}  // namespace lbr_tool
