// The names one run gives the files it puts on disk, and the one scheme
// by which an output whose name is taken gets another, for every command:
// NAME~N.EXT, N from 1, the name before its last dot cut so that it and
// the mark keep to eight characters (YAM5.C -> YAM5~1.C, LONGNAME.DOC ->
// LONGNA~1.DOC, README -> README~2); a mark a command puts after the name
// (salvage's ".partial") comes after the number (TWO~1.DAT.partial). A
// name longer than a file system takes is cut to fit first.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace members {

// The n-th numbered form of a file name (n from 1).
std::string numbered_name(const std::string& file, int n);

// The longest file name the file systems lbr writes to take, in bytes.
constexpr size_t kLongestFileName = 255;

// The name cut to at most `most` bytes: its type (the last "." and up to
// 16 bytes after it) kept and the part before it cut, never inside a
// UTF-8 character; the name as it is when it fits.
std::string fitted_name(const std::string& file, size_t most = kLongestFileName);

// The name the scheme gives an output that asks for `file` at its n-th
// try: the name itself for n = 0, else its n-th numbered form, cut to at
// most `most` bytes; `cut` tells whether it had to be. Every writer of
// names (the files on disk, an archive's entries) takes the first of these
// that is free.
std::string candidate_name(const std::string& file, int n, size_t most, bool& cut);

// What one run has given names on disk: each path an output took in the
// run (written there, or found there and left alone as the run asked),
// with what it came from; and for each path asked for, every path its
// outputs took, so that a later output asking for it can be compared with
// them. The paths are as the messages show them. One thread at a time.
class Claims {
 public:
  struct Claim {
    std::string source;   // what the output came from, as messages name it
    bool holds_file = false;  // the path holds that output's bytes
  };
  // The claim on the path in this run; nullptr when there is none.
  const Claim* claim_on(const std::string& path) const;
  // The output from `source` that asked for `wanted` took `path`.
  void record(const std::string& wanted, const std::string& path, const std::string& source,
              bool holds_file);
  // The paths taken in this run by the outputs that asked for `wanted`, in
  // the order they were taken.
  const std::vector<std::string>& taken_for(const std::string& wanted) const;

 private:
  std::map<std::string, Claim> claims_;
  std::map<std::string, std::vector<std::string>> taken_;
};

}  // namespace members
