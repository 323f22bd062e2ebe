/*
 * Decodes a damaged compressed file twice through one open handle: look() runs it into a null sink
 * to learn whether it breaks after at least one byte, and pass() repeats the run into the real
 * sink. look() has to come first, because it opens the file and sets the size that pass() uses.
 */
#include "lbr_tool/damaged_compressed.h"

#include "platform/file_bytes.h"

namespace lbr_tool {

decode::Result DamagedCompressed::decode_file(bytes::Sink& sink) {
  int64_t at = 0;
  decode::Result r;
  r.outcome = decode::Outcome::kReadFailed;
  // Both runs share the file position, so each goes back to byte 0 first; a failed seek comes back
  // as kReadFailed, which makes look() false.
  if (tool_.files.seek(file_.handle(), 0, platform::Whence::kStart, at) != 0) return r;
  platform::FileSource source(tool_.files, file_.handle());
  return decode::decode(source, size_, sink);
}

bool DamagedCompressed::look(const std::string& path) {
  if (platform::open_locked(tool_.files, path, platform::OpenMode::kRead,
                            platform::LockMode::kShared, file_) != 0)
    return false;
  platform::FileInfo info;
  if (tool_.files.info(file_.handle(), info) != 0) return false;
  size_ = info.size;
  bytes::NullSink nowhere;
  result_ = decode_file(nowhere);
  return (result_.outcome == decode::Outcome::kDamaged ||
          result_.outcome == decode::Outcome::kChecksumMismatch) &&
         result_.decoded_size != 0;
}

bytes::Error DamagedCompressed::pass(bytes::Sink& sink) {
  decode::Result r = decode_file(sink);
  return r.outcome == decode::Outcome::kSinkFailed ? r.error : 0;
}

}  // namespace lbr_tool
