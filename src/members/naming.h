// The names of members and of what is written from them, in one place for
// every reader of members: a member's name as it is shown and matched (the
// stored letters, every other byte escaped), the file name a member or a
// compressed file is written under (the safe-name rule), the name a
// library's folder takes, and the attribute bits CP/M keeps in a name.
#pragma once

#include <cstdint>
#include <string>

#include "core/library.h"
#include "decode/decode.h"

namespace members {

// Bytes as text: printable ASCII as it is, "\" as "\\", every other byte
// as "\xNN". Never a control byte or a byte above 0x7E.
std::string escaped(const std::string& bytes);

// A member's name as it is shown and MEMBER arguments are matched against:
// the directory field's NAME.EXT form, letters as stored, escaped.
std::string member_name(const core::DirectoryEntry& e);

// Lower case for A to Z.
std::string lower_case(std::string text);

// The last part of a path, after its last "/".
std::string last_part(const std::string& path);

// "DIR/NAME"; NAME alone for no DIR, DIR alone for no NAME.
std::string path_in(const std::string& dir, const std::string& name);

// The file name a compressed file's stored original name gives: bit 7 of
// every byte cleared, cut at the first control byte, blanks trimmed from
// the end of the name and of the type (the dot dropped with an empty
// type), then made safe as core::safe_file_name makes a name. "" when
// nothing is left, and the caller uses a name of its own. `made_safe`
// tells whether the safe-name rule had to change it or a control byte cut
// it short: the stored name would have left the folder, or held bytes no
// file name should.
std::string file_name_from_original(const std::string& stored, bool& made_safe);

// The file name an output is written under, and why it is not the name
// the member holds ("" when it is).
struct OutputName {
  std::string file;
  std::string why;
};

// The name a member is written under: with `header` (a compressed member
// expanded), the original name it holds, else the directory name, made
// safe as a file name; lower case with `lower`.
OutputName member_output_name(const core::DirectoryEntry& e, const decode::Header* header,
                              bool lower);

// The name a compressed file's header gives it: its original name made a
// file name; "" when it gives none, and `why` then says so.
OutputName original_output_name(const decode::Header& header);

// The name a compressed file at `path` is written under expanded: the
// original name it holds, else (when that gives no file name) its own
// file name made safe with ".out" added.
OutputName expanded_file_name(const decode::Header& header, const std::string& path);

// A compressed header's original name as lbr shows it everywhere: the
// name it is written under, else (when it gives no file name) the stored
// bytes escaped.
std::string shown_original_name(const std::string& stored);

// A library's file name without its ending: .LBR, or a compressed
// library's (.LQR, .LZR, .LYR: the methods' letters), any case; the name
// as it is when it has none of them (or is nothing but one).
std::string library_stem(const std::string& file_name);

// A name from the host (a folder's, a library file's) as one part of an
// output path: kept as it is when it is UTF-8 with no control character
// and neither "/" nor "\" in it, and is none of "", "." and ".."; else
// what core::safe_file_name makes of it, cut to a file name's length
// (fitted_name). `changed` tells which.
std::string host_name_part(const std::string& name, bool& changed);

// The folder a library's files go into when several libraries are
// written out: its file name without the folders before it and without
// its ending (library_stem), as host_name_part makes it; "stdin" for
// standard input ("-"), and "_" for a name that would be no folder of its
// own ("", ".", "..").
std::string library_folder(const std::string& path);

// CP/M's attributes: bit 7 of the type's three letters (the first letter
// after the dot of a NAME.EXT name, or of bytes 8 to 10 of an 11-byte
// directory field).
struct Attributes {
  bool read_only = false;
  bool system = false;
  bool archived = false;
};
Attributes attributes_of_type(const uint8_t type[3]);
// Of a compressed header's original name, "NAME.EXT" with bits set.
Attributes attributes_of_original(const std::string& stored);

}  // namespace members
