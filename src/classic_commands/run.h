// One run of one command: what it works on and what it speaks through.
// The program's entry makes it; nothing here is global.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/work_buffer.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file_ops.h"

namespace classic_commands {

// The texts in which the two programs differ.
struct ProgramTexts {
  const char* program_name;     // in the front-end messages
  const char* stamp_not_found;  // stamp's text for a library it cannot open
};

// The front end's messages: every text the commands print goes out here.
class Messages {
 public:
  Messages(platform::Console& console, const ProgramTexts& texts)
      : console_(console), texts_(texts) {}

  const ProgramTexts& texts() const { return texts_; }
  void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // On standard error: what must not mix with the command's messages.
  void complain(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // What open_library found, as the old program told it; nothing for a
  // library that opened with its directory CRC intact, or for a missing one.
  void opened(const core::OpenResult& result, const core::Library& lib);
  // The slot prompt: the number typed (0 for none, an empty line or the end
  // of input), asked again while it is above 255.
  int ask_slots();
  void close_error();

 private:
  platform::Console& console_;
  const ProgramTexts& texts_;
};

struct Run {
  Run(platform::FileOps& files_, platform::Console& console_,
      platform::Clock& clock_, const ProgramTexts& texts)
      : files(files_), console(console_), clock(clock_), say(console_, texts) {}

  platform::FileOps& files;
  platform::Console& console;
  platform::Clock& clock;
  Messages say;

  std::string library_name;        // as the front end made it
  std::vector<std::string> names;  // the member names, in command-line order
  // For each of `names`, when there is an entry: a wildcard pattern found
  // it, it was not typed.
  std::vector<bool> found_by_pattern;
  // Files that wildcard patterns passed over because their names do not
  // fit the directory form, as the patterns' folders and the host names.
  std::vector<std::string> passed_over;
  core::WorkBuffer buffer;
  // Something was reported: the run ends with status 1.
  bool failed = false;

  void fail() { failed = true; }
  int status() const { return failed ? 1 : 0; }
  bool found_by_a_pattern(size_t name) const {
    return name < found_by_pattern.size() && found_by_pattern[name];
  }
};

// Tells what open_library found; a library that is refused, or whose
// directory CRC fails, fails the run.
void tell_opened(Run& run, const core::OpenResult& r, const core::Library& lib);

// Opens the run's library and tells what open_library found; a library
// that is refused, or whose directory CRC fails, fails the run.
core::OpenResult open_and_tell(Run& run, core::Library& lib, core::Access access);

// open_and_tell, and for a library that did not open "Error: LBR file:
// NAME, not found" too, and the run fails; true when it opened.
bool open_or_say_not_found(Run& run, core::Library& lib, core::Access access);

// "Error: WHAT NAME: REASON": an operation on a file failed, for the
// system's reason; the run fails.
void tell_failure(Run& run, const char* what, const std::string& name,
                  platform::Error why);

// "Error: cannot rename FROM to TO: REASON"; the run fails.
void tell_not_renamed(Run& run, const std::string& from, const std::string& to,
                      platform::Error why);

// The folder that holds a file just made or renamed could not be flushed
// to stable storage: told, and the run fails.
void tell_folder_not_flushed(Run& run, const std::string& name,
                             platform::Error why);

}  // namespace classic_commands
