// A compressed file that stands on its own and decodes only part-way (its
// data damaged, or decoded to the end with a checksum that fails): what
// decodes before the damage is still the file's, as far as it goes, and
// is handed on by the commands that write a compressed file out (cat,
// expand), the problem told, the run's status 1.
#pragma once

#include <string>

#include "bytes/bytes.h"
#include "decode/decode.h"
#include "lbr_tool/tool.h"
#include "platform/file_ops.h"

namespace lbr_tool {

class DamagedCompressed {
 public:
  explicit DamagedCompressed(Tool& tool) : tool_(tool), file_(tool.files) {}

  // True when the file at the path is such a file and at least one byte
  // of it decodes; false, with nothing told, for any other file. The
  // damage is not told here: the opening that refused the file told it.
  bool look(const std::string& path);
  // What its header says (after look()).
  const decode::Header& header() const { return result_.header; }
  // Hands what decodes before the damage on to the sink; the sink's error
  // when it refused a piece, else 0.
  bytes::Error pass(bytes::Sink& sink);

 private:
  decode::Result decode_file(bytes::Sink& sink);

  Tool& tool_;
  platform::File file_;
  uint64_t size_ = 0;
  decode::Result result_;
};

}  // namespace lbr_tool
