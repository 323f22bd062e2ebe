// What lbr export writes: one row per format, and everything else (the
// --format choices, the names OUT may end in, the usage texts, how the
// archive library is set up) read from the rows.
#pragma once

#include <string>
#include <vector>

namespace lbr_tool {

// How a format's archive is made.
enum class Container {
  kZip,        // a zip, its entries deflated by the workers
  kLibarchive  // a stream written by libarchive
};

struct ExportFormat {
  const char* name;     // as --format takes it, and the first ending of OUT
  const char* aliases;  // other names and endings, blank-separated ("" for none)
  Container container;
  // libarchive's names for it (kLibarchive): the format, the filter ("" for
  // none), the options set on the archive.
  const char* archive_format;
  const char* filter;
  const char* options;
  // The filter's option for its encoder's threads ("" when single), and the
  // memory each thread of the threaded encoder holds (its part of the run's
  // budget): the encoder is threaded only when the budget holds two.
  const char* threads_option;
  unsigned long long bytes_per_thread;
  // The memory its single encoder holds.
  unsigned long long encoder_bytes;
  // A plain tar ends on a whole block of 10240 bytes; compressed data ends
  // where it ends.
  bool whole_last_block;
};

// Every row, in the order the choices are listed.
const std::vector<ExportFormat>& export_formats();

// The row of a --format name (or alias); nullptr for none.
const ExportFormat* export_format_named(const std::string& name);
// The row OUT's name says: the longest ending after a ".", any case.
const ExportFormat* export_format_of_path(const std::string& path);

// Every name --format takes, in order.
std::vector<std::string> export_format_choices();
// "zip, tar, tar.gz, ... or cpio" (names only).
std::string export_format_names();
// ".zip, .tar, .tar.gz, .tgz, ..." (every ending).
std::string export_format_endings();

}  // namespace lbr_tool
