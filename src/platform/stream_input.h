// Inputs that can only be read from start to end: standard input, a pipe,
// a FIFO, a character or block device. A library is read at any offset,
// so a reader takes such an input whole into memory first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace platform {

// The name that stands for standard input.
constexpr const char* kStandardInput = "-";

enum class InputKind {
  kOther,     // a regular file, a folder, nothing: the file operations' to open
  kStream,    // read from start to end: a pipe, a FIFO, a device
  kTerminal,  // a terminal, which a library is never typed into
};

// What the name stands for (links followed); kStandardInput is standard
// input whatever it is (a file redirected to it is read as a stream too).
InputKind input_kind(const std::string& name);

struct StreamRead {
  Error error = 0;              // the system's reason the read failed
  bool larger = false;          // it holds more than the limit: not read further
  std::vector<uint8_t> bytes;   // what was read (at most the limit)
};

// Reads the whole stream, at most `limit` bytes. A FIFO is opened as cat
// opens it: the open waits for a writer; the end of its input ends the
// read. Standard input is read where it stands and left open.
StreamRead read_stream(const std::string& name, uint64_t limit);

}  // namespace platform
