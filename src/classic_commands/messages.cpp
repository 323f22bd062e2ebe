/*
 * Prints what the commands have to say and marks the run as failed when something went wrong.
 * Messages only writes to its console and keeps no record of errors, so the free functions pair
 * their error texts with run.fail(), which makes the exit status 1. An open goes from
 * open_and_tell through tell_opened to Messages::opened. Code that calls say or close_error
 * directly has to mark the run itself.
 */
#include "classic_commands/run.h"

namespace classic_commands {
namespace {

constexpr int kMaxSlots = 255;
// One less than the reply buffer, so a line of full length still leaves room for the terminator
// that ends the digit loop.
constexpr int kMaxReply = 79;
// Digits past this value cannot bring an answer back below kMaxSlots.
constexpr int kAnswerCeiling = 1000;

}  // namespace

void Messages::say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  platform::vprint(console_, format, args);
  va_end(args);
}

void Messages::complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  platform::vprint_error(console_, format, args);
  va_end(args);
}

void Messages::opened(const core::OpenResult& result, const core::Library& lib) {
  const char* name = lib.name.c_str();
  switch (result.status) {
    case core::OpenStatus::kOpened:
      if (lib.directory_crc_mismatch) {
        say("Warning: Directory CRC error.\a\n");
        say("Directory seems to have %d entries.\n", lib.entry_count);
      }
      break;
    case core::OpenStatus::kCannotOpen:
      say("Error: cannot open %s: %s\n", name,
          platform::reason(result.error).c_str());
      break;
    case core::OpenStatus::kDirectoryTooLong:
      say("Directory error: %s is bad or not an LBR file\n", name);
      break;
    case core::OpenStatus::kNotALibrary:
      say("%s is not a Library.\n", name);
      break;
    case core::OpenStatus::kDirectoryCutShort:
      say("Directory error: is %s an LBR file?\n", name);
      break;
    // Silent because the wording is left to the caller, as in open_or_say_not_found.
    case core::OpenStatus::kMissing:
      break;
  }
}

// The digits at the start of one console line; 0 for no digit, an empty
// line or the end of input. Values above 255 stay above.
int Messages::ask_slots() {
  for (;;) {
    char reply[kMaxReply + 1];
    say("Number of slots (3 - 255, 0 to abort): ");
    if (console_.read_line(reply, kMaxReply) < 0) return 0;
    int n = 0;
    for (const char* p = reply; *p >= '0' && *p <= '9'; ++p) {
      n = n * 10 + (*p - '0');
      // Clamping after each digit keeps n * 10 from overflowing on a long line. For 25600, n goes
      // 2, 25, 256, 1000, 1000: still above 255, so the prompt comes again.
      if (n > kAnswerCeiling) n = kAnswerCeiling;
    }
    if (n <= kMaxSlots) return n;
  }
}

void Messages::close_error() {
  say("LBR close error: library may be trashed\n");
}

void tell_opened(Run& run, const core::OpenResult& r, const core::Library& lib) {
  run.say.opened(r, lib);
  if (r.refused() || (r.opened() && lib.directory_crc_mismatch)) run.fail();
}

core::OpenResult open_and_tell(Run& run, core::Library& lib, core::Access access) {
  core::OpenResult r = core::open_library(lib, run.library_name, access);
  tell_opened(run, r, lib);
  return r;
}

bool open_or_say_not_found(Run& run, core::Library& lib, core::Access access) {
  if (open_and_tell(run, lib, access).opened()) return true;
  // A library that could not be opened or read gets this line after its reason from
  // Messages::opened; a missing one gets this line alone.
  run.say.say("Error: LBR file: %s, not found\n", run.library_name.c_str());
  run.fail();
  return false;
}

void tell_failure(Run& run, const char* what, const std::string& name,
                  platform::Error why) {
  run.say.say("Error: %s %s: %s\n", what, name.c_str(),
              platform::reason(why).c_str());
  run.fail();
}

void tell_not_renamed(Run& run, const std::string& from, const std::string& to,
                      platform::Error why) {
  // The joined string is a temporary that lives until tell_failure returns, so its c_str() stays
  // valid throughout the call.
  tell_failure(run, ("cannot rename " + from + " to").c_str(), to, why);
}

void tell_folder_not_flushed(Run& run, const std::string& name,
                             platform::Error why) {
  tell_failure(run, "cannot flush the folder of", name, why);
}

}  // namespace classic_commands
