// The entry function: checks the command line, sets up the library name,
// the NameList and the WorkBuffer, and calls one command.
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/front.h"
#include "commands/commands.h"
#include "lbr/library.h"
#include "lbr/names.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/file_ops.h"

namespace cli {
namespace {

using platform::con_printf;

// Null until reset_run sets it, and settings() dereferences it unchecked, so nothing may ask for
// the settings before run() has started.
const BuildSettings* g_settings = nullptr;
NameList g_names;
WorkBuffer g_buffer;

// What the run ends with once the front end has refused the command line.
struct Refused {
  // Thrown after the message is printed; run() catches it and only takes over the status.
  int status;
};

void print_usage() {
  const BuildSettings& s = settings();
  con_printf(s.banner_format, s.version, s.date);
  con_printf("LBR library maintenance, on Linux\n");
  con_printf("Use:  %s -[tlaeudrs] lbrfile afn afn afn...   ", s.program_name);
  con_printf("Where [] is one of:\n");
  con_printf("\tt | l List of files in LBR file,\n");
  con_printf("\ta     Extract all files from the LBR file,\n");
  con_printf("\te     Extract file(s) from LBR file,\n");
  con_printf("\tu     Add to or create LBR file, (wildcards ok)\n");
  con_printf("\td     Delete a file from LBR file,\n");
  con_printf("\tr     Reorganize the LBR file.\n");
  con_printf("\ts     Stamp LBR file with directory update date.\n");
  con_printf("  \".LBR\" is assumed for the library file type.\n");
}

// Upper-casing comes first so that a typed ".lbr" passes the comparison: "lib" and "lib.lbr" both
// become "LIB.LBR", while "lib.txt" is refused.
void set_library_name(const std::string& word) {
  std::string name = word;
  lbr::upper_case(name);
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    name += ".LBR";
  } else if (name.compare(dot, 4, ".LBR") != 0) {
    const char* p = settings().program_name;
    con_printf("%s:\tError- illegal filetype for library file.\n", p);
    con_printf("\tIf a filetype is supplied, it must be \".LBR\".\n");
    con_printf("\tIf no filetype is supplied, \".LBR\" is assumed.\n");
    throw Refused{1};
  }
  lbr::library().library_name = name;
}

// The count includes the command and the library name, so at most 126 names get through. NameList
// therefore cannot run out of slots in collect_names, and a failed add there can only mean a name
// that is too long.
void check_word_limit(size_t words) {
  if (words <= size_t(MAX_INPUT_NAMES)) return;
  con_printf("%s: Program only allows 128 input names,\n",
             settings().program_name);
  con_printf("      and %d names are present.  Please cut\n", int(words));
  con_printf("      down on size of input list.\n");
  throw Refused{1};
}

void collect_names(const std::vector<std::string>& words) {
  g_names.reset(settings().name_slot_bytes);
  // Words 0 and 1 are the command and the library name; the member names start at 2.
  for (size_t i = 2; i < words.size(); ++i) {
    if (g_names.add(words[i])) continue;
    con_printf("%s: Name too long: %s (at most %d characters).\n",
               settings().program_name, words[i].c_str(),
               settings().name_slot_bytes - 1);
    throw Refused{1};
  }
}

// The WorkBuffer is what the first probe that can be had leaves over the
// reserve; the reserve stays free for the files the commands open.
void size_work_buffer() {
  uint32_t size = WORK_BUFFER_FIRST_TRY;
  for (;;) {
    void* probe = std::malloc(size);
    if (probe != nullptr) {
      std::free(probe);
      break;
    }
    // Stops before a further step would leave less than the minimum above the reserve: the limit
    // is 11192 + 512 + 512 = 12216, so 12288 still steps down to 11776, and a failure there gives
    // 0. This also keeps the unsigned size from wrapping.
    if (size < WORK_BUFFER_RESERVE + WORK_BUFFER_MINIMUM + WORK_BUFFER_STEP) {
      size = 0;
      break;
    }
    size -= WORK_BUFFER_STEP;
  }
  if (size < WORK_BUFFER_RESERVE + WORK_BUFFER_MINIMUM) {
    con_printf("%s: Not enough memory\n", settings().program_name);
    throw Refused{1};
  }
  // Static because g_buffer keeps a bare pointer into it after this function returns; a later run
  // in the same process refills it.
  static std::vector<uint8_t> storage;
  storage.assign(size - WORK_BUFFER_RESERVE, 0);
  g_buffer.data = storage.data();
  // The largest result is 61440 - 11192 = 50248 bytes, which fits 16 bits; raising the first try
  // or lowering the reserve must keep it below 65536.
  g_buffer.size = uint16_t(storage.size());
}

void dispatch(const std::string& command_word) {
  if (command_word.empty() || command_word[0] != '-') {
    con_printf("%s: No command given.\n", settings().program_name);
    throw Refused{1};
  }
  // Only the character after the dash counts, in either case, so "-s" and "-Stamp" run the same
  // command. A lone "-" yields '\0' and ends in the default branch.
  char typed = command_word.size() > 1 ? command_word[1] : '\0';
  char letter = (typed >= 'A' && typed <= 'Z') ? char(typed - 'A' + 'a') : typed;
  switch (letter) {
    case 't':
    case 'l': commands::list_library(); break;
    case 'a': commands::extract_all(); break;
    case 'e': commands::extract_named(); break;
    case 'u': commands::add_or_update(); break;
    case 'd': commands::delete_members(); break;
    case 'r': commands::reorganize(); break;
    case 's': commands::stamp_library(); break;
    default:
      con_printf("%s: Not a command: %c.\n", settings().program_name, typed);
      throw Refused{1};
  }
}

int run_checked(std::vector<std::string>& args) {
  // Done before anything is counted, so the word limit applies to the expanded list. On failure
  // the list is unchanged and the words go on as typed.
  expand_wildcards(args);
  std::vector<std::string> words(args.begin() + 1, args.end());
  if (words.size() < 2) {
    print_usage();
    return 1;
  }
  set_library_name(words[1]);
  check_word_limit(words.size());
  collect_names(words);
  size_work_buffer();
  dispatch(words[0]);
  return platform::failure_noted() ? 1 : 0;
}

// Clears what an earlier run in the same process left behind. The work buffer is not reset here;
// size_work_buffer sets it before any command is called.
void reset_run(const BuildSettings& build) {
  g_settings = &build;
  platform::reset_run_status();
  lbr::reset_library();
  g_names.reset(build.name_slot_bytes);
}

}  // namespace

const BuildSettings& settings() { return *g_settings; }
NameList& name_list() { return g_names; }
WorkBuffer& work_buffer() { return g_buffer; }

void NameList::reset(int slot_bytes) {
  slot_bytes_ = slot_bytes;
  count_ = 0;
  // The zero fill also supplies the terminators, since add copies only the characters of a name.
  slots_.assign(size_t(MAX_INPUT_NAMES) * size_t(slot_bytes), '\0');
}

bool NameList::add(const std::string& name) {
  // The extra 1 is for the terminator: a slot of 15 bytes takes names of up to 14 characters.
  if (name.size() + 1 > size_t(slot_bytes_) || count_ >= MAX_INPUT_NAMES)
    return false;
  char* slot = slots_.data() + size_t(count_) * slot_bytes_;
  for (size_t i = 0; i < name.size(); ++i) slot[i] = lbr::to_upper(name[i]);
  ++count_;
  return true;
}

int run(int argc, char** argv, const BuildSettings& build) {
  reset_run(build);
  platform::open_standard_streams();
  // Counts the words as typed, without the program name and before wildcards are expanded: 18
  // pass, 19 end the run with 130.
  if (argc - 1 > MAX_TYPED_WORDS) {
    platform::con_error("\nTOO MANY ARGS");
    return 130;
  }
  std::vector<std::string> args(argv, argv + argc);
  // run_checked skips entry 0 without looking, so an empty argv needs a placeholder there.
  if (args.empty()) args.emplace_back("c");
  int status;
  try {
    status = run_checked(args);
  } catch (const Refused& r) {
    status = r.status;
  } catch (const platform::RunEnded& e) {
    // A run ended early with status 0 still reports 1 if a failure was noted; a nonzero status is
    // kept as it is.
    status = (e.status == 0 && platform::failure_noted()) ? 1 : e.status;
  } catch (const std::bad_alloc&) {
    con_printf("%s: Not enough memory\n", settings().program_name);
    status = 1;
  }
  // Reached after a normal return and after each exception caught above, so files still open when
  // a command was cut short are closed here.
  platform::file_ops().close_all();
  platform::con_flush();
  return status;
}

}  // namespace cli
