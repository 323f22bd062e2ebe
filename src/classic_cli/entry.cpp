// The entry function: checks the command line, sets up the library name,
// the NameList and the WorkBuffer, and calls one command.
#include <cerrno>
#include <new>
#include <string>

#include "classic_cli/entry.h"
#include "classic_cli/front_end.h"
#include "classic_cli/name_list.h"
#include "classic_cli/wildcards.h"
#include "classic_commands/commands.h"
#include "core/names.h"
#include "core/work_buffer.h"
#include "platform/posix_file_ops.h"
#include "platform/signals.h"

namespace classic_cli {

// The format must hold exactly one %s, since the program name is the only argument passed.
void FrontEnd::say_name(const char* format) {
  run_.say.say(format, build_.texts.program_name);
}

void FrontEnd::print_usage() {
  classic_commands::Messages& say = run_.say;
  // The banner ends without a newline, so the next text joins it: "PAMU Ver 5.00, 25 May 85; LBR
  // library maintenance, on Linux".
  say.say(build_.banner_format, build_.version, build_.date);
  say.say("LBR library maintenance, on Linux\n");
  say.say("Use:  %s -[tlaeudrs] lbrfile afn afn afn...   ",
          build_.texts.program_name);
  say.say("Where [] is one of:\n");
  say.say("\tt | l List of files in LBR file,\n");
  say.say("\ta     Extract all files from the LBR file,\n");
  say.say("\te     Extract file(s) from LBR file,\n");
  say.say("\tu     Add to or create LBR file, (wildcards ok)\n");
  say.say("\td     Delete a file from LBR file,\n");
  say.say("\tr     Reorganize the LBR file.\n");
  say.say("\ts     Stamp LBR file with directory update date.\n");
  say.say("  \".LBR\" is assumed for the library file type.\n");
}

// The type is read from the last component of the name only, so that a
// dot in a folder ("../x/GAMES", "cpm.archive/GAMES.LBR") starts no type.
bool FrontEnd::set_library_name(const std::string& word) {
  std::string name = word;
  // Upper-casing comes before the type check, so that "games.lbr" passes the comparison with
  // ".LBR".
  core::upper_case(name);
  size_t last_slash = name.find_last_of("/\\");
  // The first dot of the last component starts the type, not the last one: "A.B.LBR" is compared
  // at ".B.L" and refused. So is "GAMES.", whose bare dot counts as a supplied type.
  size_t dot = name.find('.', last_slash == std::string::npos ? 0 : last_slash + 1);
  if (dot == std::string::npos) {
    name += ".LBR";
  } else if (name.compare(dot, 4, ".LBR") != 0) {
    say_name("%s:\tError- illegal filetype for library file.\n");
    run_.say.say("\tIf a filetype is supplied, it must be \".LBR\".\n");
    run_.say.say("\tIf no filetype is supplied, \".LBR\" is assumed.\n");
    return false;
  }
  run_.library_name = name;
  return true;
}

// The count is of words after expansion and includes the command and the library: 128 words, 126
// of them member names, pass and 129 do not.
bool FrontEnd::check_word_limit(size_t words) {
  if (words <= size_t(kMaxInputNames)) return true;
  say_name("%s: Program only allows 128 input names,\n");
  run_.say.say("      and %d names are present.  Please cut\n", int(words));
  run_.say.say("      down on size of input list.\n");
  return false;
}

// The member names from the third word on; `found` tells, for each word
// of the expanded command line after the program, which a pattern found.
bool FrontEnd::collect_names(const std::vector<std::string>& words,
                             const std::vector<bool>& found) {
  NameList names;
  // Must precede the first add: until then the slot width is 0 and every name is refused.
  names.reset(build_.name_slot_bytes);
  for (size_t i = 2; i < words.size(); ++i) {
    // add also refuses when the slots run out, but check_word_limit has already ruled that out, so
    // a refusal here means length. With 30-byte slots, 29 characters fit.
    if (names.add(words[i])) continue;
    run_.say.say("%s: Name too long: %s (at most %d characters).\n",
                 build_.texts.program_name, words[i].c_str(),
                 build_.name_slot_bytes - 1);
    return false;
  }
  for (int i = 0; i < names.count(); ++i) {
    run_.names.emplace_back(names.name(i));
    // Each word from the third on took one slot or ended the function, so name i is word i + 2. An
    // empty `found` marks every name as typed.
    size_t word = size_t(i) + 2;
    run_.found_by_pattern.push_back(word < found.size() && found[word]);
  }
  return true;
}

bool FrontEnd::size_work_buffer() {
  // The core:: is needed: inside the class the plain name finds this member, which takes no
  // argument.
  if (core::size_work_buffer(run_.buffer)) return true;
  say_name("%s: Not enough memory\n");
  return false;
}

int FrontEnd::dispatch() {
  const std::string& command_word = command_word_;
  if (command_word.empty() || command_word[0] != '-') {
    say_name("%s: No command given.\n");
    return 1;
  }
  // Only the character after "-" counts, so "-table" lists just as "-t" does. A lone "-" gives
  // '\0', which no case accepts.
  char typed = command_word.size() > 1 ? command_word[1] : '\0';
  // Folded separately from `typed`, so that the refusal shows the letter as it was entered.
  char letter = (typed >= 'A' && typed <= 'Z') ? char(typed - 'A' + 'a') : typed;
  switch (letter) {
    case 't':
    case 'l': classic_commands::list_library(run_); break;
    case 'a': classic_commands::extract_all(run_); break;
    case 'e': classic_commands::extract_named(run_); break;
    case 'u': classic_commands::add_or_update(run_); break;
    case 'd': classic_commands::delete_members(run_); break;
    case 'r': classic_commands::reorganize(run_); break;
    case 's': classic_commands::stamp_library(run_); break;
    default:
      run_.say.say("%s: Not a command: %c.\n", build_.texts.program_name, typed);
      return 1;
  }
  return run_.status();
}

bool FrontEnd::set_up(std::vector<std::string>& args, int& status) {
  status = 1;  // for a command line refused
  ExpansionNotes notes;
  // Runs first because the later checks count and store the expanded words. If the expanded list
  // gets too long, args stays as typed and the notes stay empty.
  expand_wildcards(args, run_.files, &notes);
  std::vector<std::string> words(args.begin() + 1, args.end());
  std::vector<bool> found;
  // Drops the program's entry to keep `found` in step with `words`. The test is needed because
  // begin() + 1 on an empty vector is undefined.
  if (!notes.found.empty()) found.assign(notes.found.begin() + 1, notes.found.end());
  if (words.size() < 2) {
    print_usage();
    return false;
  }
  // The order matters: collect_names relies on the word limit having been checked.
  if (!set_library_name(words[1]) || !check_word_limit(words.size()) ||
      !collect_names(words, found))
    return false;
  run_.passed_over = std::move(notes.passed_over);
  if (!size_work_buffer()) return false;
  command_word_ = words[0];
  return true;
}

namespace {

// Standard output that could not be written fails the run: a pipe whose
// reader has gone quietly (it wanted no more), anything else with one line
// on standard error.
int output_checked(platform::Console& console, const BuildSettings& build,
                   int status) {
  // Read after the flush in run, so that a failure to write the last buffered output is seen too.
  // An error replaces the command's own status, even a success.
  int e = console.output_error();
  if (e == 0) return status;
  if (e != EPIPE) {
    std::string line = std::string(build.texts.program_name) +
                       ": Error writing standard output: " +
                       platform::reason(e) + "\n";
    console.write_error(line.data(), line.size());
  }
  return 1;
}

}  // namespace

int run(int argc, char** argv, const BuildSettings& build,
        const Environment& env) {
  // Counts words as typed, before expansion and without the program: 18 pass, 19 end the run with
  // status 130.
  if (argc - 1 > kMaxTypedWords) {
    const char text[] = "\nTOO MANY ARGS";
    env.console.write_error(text, sizeof text - 1);
    return 130;
  }
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("c");
  // Declared outside the try block so that the handler can still report through it.
  classic_commands::Run run(env.files, env.console, env.clock, build.texts);
  int status = 1;
  try {
    FrontEnd front(build, run);
    if (front.set_up(args, status)) status = front.dispatch();
  } catch (const std::bad_alloc&) {
    run.say.say("%s: Not enough memory\n", build.texts.program_name);
    status = 1;
  }
  // Reached after a refusal, a finished command and a caught bad_alloc alike.
  env.files.close_all();
  env.console.flush();
  return output_checked(env.console, build, status);
}

int main_entry(int argc, char** argv, const BuildSettings& build) {
  platform::open_standard_streams();
  // A write to a closed pipe then returns EPIPE instead of ending the process by signal, which
  // output_checked turns into a quiet status 1.
  platform::set_up_signals(platform::BrokenPipe::kFailsTheWrite);
  platform::PosixFileOps files;
  platform::StdConsole console;
  platform::SystemClock clock;
  // Environment holds only references, so the three objects must live in this frame until run
  // returns.
  return run(argc, argv, build, Environment{files, console, clock});
}

}  // namespace classic_cli
