// lbr completion bash|zsh: the completion script, made from the parser
// lbr runs with (add_subcommands), so that a command or option added to
// the table is completed with no script edited.
#include "lbr_tool/completion.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

namespace lbr_tool {
namespace {

// What a word completes to, as the scripts name it: "@file", "@folder",
// "@member" (the names lbr list shows), "@stored" (the stored names),
// "@file+member" (either), "@none", or the words an option allows.
using Kind = std::string;

// What the scripts need of one option. The names carry their dashes, ready to be compared with a
// typed word.
struct OptionFacts {
  std::vector<std::string> names;  // "-C", "--exclude"
  std::string help;
  bool takes_value = false;
  Kind kind = "@none";  // of its value
};

// One branch of the generated case statement. An entry's place in `positionals` is the place of
// the argument on the command line, so the order must be kept.
struct CommandFacts {
  std::string name, short_name, help;
  std::vector<OptionFacts> options;
  std::vector<Kind> positionals;  // in order
  bool last_repeats = false;      // the last positional takes many words
};

// The words an option's check allows, "{a,b,c}" as CLI11 describes a set;
// empty for none.
std::vector<std::string> allowed_words(CLI::Option& option) {
  // The number of checks is not asked for: get_validator throws OptionNotFound for an index past
  // the last one, and that ends the loop with no words.
  for (int i = 0;; ++i) {
    CLI::Validator* v = nullptr;
    try {
      v = option.get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      return {};
    }
    if (v == nullptr) return {};
    std::string d = v->get_description();
    // A check described in other ways is passed over and the next one tried. The size test comes
    // first because front() and back() need a string that is not empty.
    if (d.size() < 2 || d.front() != '{' || d.back() != '}') continue;
    std::vector<std::string> words;
    std::string word;
    // "{bash,zsh}" loses its braces and is cut at the comma into "bash" and "zsh".
    for (char c : d.substr(1, d.size() - 2)) {
      if (c == ',') {
        words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    // The last word has no comma after it, so the loop has not stored it yet.
    words.push_back(word);
    return words;
  }
}

// {"bash", "zsh"} becomes "bash zsh": the scripts split a kind that has no @ name at the blanks.
Kind words_kind(const std::vector<std::string>& words) {
  Kind kind;
  for (const std::string& w : words) kind += (kind.empty() ? "" : " ") + w;
  return kind;
}

// An option's value by the name its help gives it.
Kind value_kind(CLI::Option& option) {
  // Words from a check win over the type name, so an option with a fixed set completes to that set
  // whatever its value is called in the help.
  std::vector<std::string> words = allowed_words(option);
  if (!words.empty()) return words_kind(words);
  const std::string type = option.get_type_name();
  if (type == "DIR") return "@folder";
  if (type == "OUT" || type == "FILE") return "@file";
  if (type == "PATTERN") return "@member";
  return "@none";
}

// A positional argument by its name: the files a command reads, the
// members of the library before them (by stored name for delete, which
// matches no other; none for undelete, whose members lbr list does not
// show), the word choices of another.
Kind positional_kind(const std::string& command, CLI::Option& option) {
  // These names tie the completion to the commands: an argument renamed there falls through to its
  // check's words or to "@none" here, with no error.
  const std::string name = option.get_name();
  if (name == "LIBRARY" || name == "FILE" || name == "LIBRARY_OR_FILE") return "@file";
  if (name == "MEMBER" || name == "OLD") {
    if (command == "delete") return "@stored";
    if (command == "undelete") return "@none";
    return "@member";
  }
  std::vector<std::string> words = allowed_words(option);
  return words.empty() ? "@none" : words_kind(words);
}

// Goes through the subcommand table in its own order and reads each command's options back from
// the parser. add_subcommands must have filled `app` first, since get_subcommand throws for a name
// it does not know.
std::vector<CommandFacts> command_facts(CLI::App& app) {
  std::vector<CommandFacts> commands;
  size_t count = 0;
  const Subcommand* rows = subcommands(count);
  for (size_t r = 0; r < count; ++r) {
    CLI::App* sub = app.get_subcommand(rows[r].name);
    CommandFacts facts;
    facts.name = rows[r].name;
    facts.short_name = rows[r].short_name;
    facts.help = rows[r].help;
    for (CLI::Option* option : sub->get_options()) {
      if (option->get_positional()) {
        facts.positionals.push_back(positional_kind(facts.name, *option));
        // Overwritten by each positional in turn, so the value of the last one stays. For `list`
        // the kind pushed after this loop then becomes the one that repeats, offering files and
        // members from there on.
        facts.last_repeats = option->get_items_expected_max() > 1;
        continue;
      }
      OptionFacts o;
      for (const std::string& s : option->get_snames()) o.names.push_back("-" + s);
      for (const std::string& l : option->get_lnames()) o.names.push_back("--" + l);
      o.help = option->get_description();
      // A flag such as --raw expects no value, so its maximum is 0: it keeps "@none" and gets no
      // entry in the script's `values`, which is how the scripts know not to skip the word after
      // it.
      o.takes_value = option->get_expected_max() > 0;
      if (o.takes_value) o.kind = value_kind(*option);
      facts.options.push_back(o);
    }
    // list takes MEMBER patterns after its libraries.
    if (facts.name == "list" && facts.last_repeats) facts.positionals.push_back("@file+member");
    commands.push_back(facts);
  }
  return commands;
}

// A word between single quotes, for either shell.
std::string quoted(const std::string& text) {
  // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds \'
  // and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Adds blanks and no quoting: words that may hold blanks or shell characters must go through
// quoted() first.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The case pattern of a command: its name and its short name.
std::string case_pattern(const CommandFacts& c) {
  return c.short_name.empty() ? c.name : c.name + "|" + c.short_name;
}

// The part both scripts share, in the syntax both shells take: the facts of
// each command set into the caller's `opts`, `values`, `positionals`
// and `repeats` (and, for zsh, `described`: the options with their help).
std::string command_table(const std::vector<CommandFacts>& commands, Shell shell) {
  // The generated function declares nothing local. Shell functions see their caller's locals, so
  // its assignments land in those of _lbr, which must declare each of these names. An unknown
  // command returns 1, and _lbr then offers nothing.
  std::string s = "_lbr_command() {\n  case $1 in\n";
  for (const CommandFacts& c : commands) {
    s += "    " + case_pattern(c) + ")\n";
    std::vector<std::string> names;
    std::vector<std::string> described;
    std::string values;
    for (const OptionFacts& o : c.options)
      for (const std::string& n : o.names) {
        // One entry for each spelling, so that -c and --stdout are both offered and either can be
        // looked up as typed.
        names.push_back(n);
        described.push_back(quoted(n + ":" + o.help));
        // An entry looks like [--name]='@none'. Being in the table at all says that the option
        // takes a value, even one with nothing to offer.
        if (o.takes_value) values += " [" + n + "]=" + quoted(o.kind);
      }
    s += "      opts=(" + joined(names) + ")\n";
    // Left out for bash, whose _lbr has no local `described`: the assignment would make a global
    // variable in the user's shell.
    if (shell == Shell::kZsh) s += "      described=(" + joined(described) + ")\n";
    // Drops the blank before the first entry. The empty case is kept apart because substr(1)
    // throws on an empty string.
    s += "      values=(" + (values.empty() ? std::string() : values.substr(1)) + ")\n";
    std::vector<std::string> positionals;
    // Quoted so that a kind of several words stays one array element; 'bash zsh' unquoted would
    // count as two arguments and shift those after it.
    for (const Kind& k : c.positionals) positionals.push_back(quoted(k));
    s += "      positionals=(" + joined(positionals) + ")\n";
    s += std::string("      repeats=") + (c.last_repeats ? "1" : "0") + "\n";
    s += "      ;;\n";
  }
  s += "    *) return 1 ;;\n  esac\n}\n";
  return s;
}

// _lbr walks the words before the cursor: the first without a dash is the command, later ones are
// counted in `n`, and the first of these is kept as `library` for the member kinds. Bash hands
// over --opt=value as three words, hence the steps of 3 and the looks for a lone '='. The sed call
// ties this to the layout of lbr list: it strips leading blanks, a number and two blanks, so "  12
// A.TXT" gives "A.TXT". The same call stands in the zsh body.
const char kBashBody[] = R"BASH(
# The members of a library, by the names lbr list shows ($3: --stored for
# the stored names), those starting with $4 in any letter case.
_lbr_members() {
  local lib=$2 name lower
  [[ $lib == \~/* ]] && lib=$HOME/${lib#\~/}
  lib=${lib//\\/}
  lib=${lib#[\"\']}
  lib=${lib%[\"\']}
  lower=${4,,}
  while IFS= read -r name; do
    [[ ${name,,} == "$lower"* ]] && COMPREPLY+=("$name")
  done < <("$1" list $3 -- "$lib" 2>/dev/null | sed -e 's/^ *[0-9]*  //')
}

_lbr_complete_kind() {
  local kind=$1 cur=$2
  case $kind in
    @none) ;;
    @folder)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    @file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    @member) [[ -n $library ]] && _lbr_members "$lbr" "$library" "" "$cur" ;;
    @stored) [[ -n $library ]] && _lbr_members "$lbr" "$library" --stored "$cur" ;;
    @file+member)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      [[ -n $library ]] && _lbr_members "$lbr" "$library" "" "$cur" ;;
    *) mapfile -t COMPREPLY < <(compgen -W "$kind" -- "$cur") ;;
  esac
}

_lbr() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local lbr=${COMP_WORDS[0]} cmd= library= word kind
  local -a opts=() positionals=()
  local -A values=()
  local repeats=0 n=0 i=1
  COMPREPLY=()
  # "--option=" is split at the '=': the value is the word after it.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD-2]}
  fi
  while (( i < COMP_CWORD )); do
    word=${COMP_WORDS[i]}
    if [[ -z $cmd ]]; then
      [[ $word != -* ]] && { cmd=$word; _lbr_command "$cmd" || return 0; }
      (( i += 1 ))
      continue
    fi
    if [[ $word == = ]]; then
      (( i += 2 ))
    elif [[ $word == -* ]]; then
      if [[ -n ${values[$word]+set} ]]; then
        if [[ ${COMP_WORDS[i+1]} == = ]]; then (( i += 3 )); else (( i += 2 )); fi
      else
        (( i += 1 ))
      fi
    else
      (( n == 0 )) && library=$word
      (( n += 1, i += 1 ))
    fi
  done
  if [[ -z $cmd ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "-h --help --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$_lbr_commands" -- "$cur")
    fi
    return 0
  fi
  if [[ $prev == -* && -n ${values[$prev]+set} && ${COMP_WORDS[COMP_CWORD]} != -* ]]; then
    _lbr_complete_kind "${values[$prev]}" "$cur"
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${opts[*]}" -- "$cur")
  else
    if (( n < ${#positionals[@]} )); then
      kind=${positionals[n]}
    elif (( repeats && ${#positionals[@]} )); then
      kind=${positionals[${#positionals[@]}-1]}
    else
      kind=@none
    fi
    _lbr_complete_kind "$kind" "$cur"
  fi
  return 0
}

complete -F _lbr lbr
)BASH";

// The same walk by zsh's rules: arrays count from 1, so the walk starts at word 2 and the next
// argument is positionals[n+1], and --opt=value is one word, whose front part compset takes off
// before the value is completed. At the end, a file autoloaded by the completion system must
// answer that first call itself, while a sourced one just registers _lbr.
const char kZshBody[] = R"ZSH(
# The members of a library, by the names lbr list shows ($3: --stored for
# the stored names), offered in any letter case.
_lbr_members() {
  local lib=${(Q)2}
  [[ $lib == \~/* ]] && lib=$HOME/${lib#\~/}
  local -a names
  names=("${(@f)$("$1" list ${3:+$3} -- "$lib" 2>/dev/null | sed -e 's/^ *[0-9]*  //')}")
  names=(${names:#})
  (( ${#names} )) && compadd -M 'm:{a-zA-Z}={A-Za-z}' -Q -a names
}

_lbr_complete_kind() {
  local kind=$1
  case $kind in
    @none) ;;
    @folder) _files -/ ;;
    @file) _files ;;
    @member) [[ -n $library ]] && _lbr_members "$lbr" "$library" "" ;;
    @stored) [[ -n $library ]] && _lbr_members "$lbr" "$library" --stored ;;
    @file+member)
      _files
      [[ -n $library ]] && _lbr_members "$lbr" "$library" "" ;;
    *) compadd -- ${=kind} ;;
  esac
}

_lbr() {
  local lbr=$words[1] cmd= library= word kind prev
  local -a opts described positionals
  local -A values
  local repeats=0 n=0 i=2
  while (( i < CURRENT )); do
    word=$words[i]
    if [[ -z $cmd ]]; then
      [[ $word != -* ]] && { cmd=$word; _lbr_command "$cmd" || return 1; }
      (( i += 1 ))
      continue
    fi
    if [[ $word == -*=* ]]; then
      (( i += 1 ))
    elif [[ $word == -* ]]; then
      if (( ${+values[$word]} )); then (( i += 2 )); else (( i += 1 )); fi
    else
      (( n == 0 )) && library=$word
      (( n += 1, i += 1 ))
    fi
  done
  if [[ -z $cmd ]]; then
    if [[ $PREFIX == -* ]]; then
      compadd -- -h --help --version
    else
      _describe -t commands 'lbr command' _lbr_described_commands
    fi
    return
  fi
  prev=$words[CURRENT-1]
  if [[ $PREFIX == -*=* ]] && (( ${+values[${PREFIX%%=*}]} )); then
    kind=${values[${PREFIX%%=*}]}
    compset -P '*='
    _lbr_complete_kind "$kind"
  elif [[ $prev == -* ]] && (( ${+values[$prev]} )) && [[ $prev != -*=* ]]; then
    _lbr_complete_kind "${values[$prev]}"
  elif [[ $PREFIX == -* ]]; then
    _describe -t options 'lbr option' described
  else
    if (( n < ${#positionals} )); then
      kind=${positionals[n+1]}
    elif (( repeats && ${#positionals} )); then
      kind=${positionals[-1]}
    else
      kind=@none
    fi
    _lbr_complete_kind "$kind"
  fi
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _lbr "$@"
else
  compdef _lbr lbr
fi
)ZSH";

}  // namespace

// Builds a parser of its own that is only read, never run on arguments, so no command's callback
// is called here.
std::string completion_script(Tool& tool, Shell shell) {
  CLI::App app{"lbr", "lbr"};
  add_subcommands(app, tool);
  std::vector<CommandFacts> commands = command_facts(app);
  std::string s;
  if (shell == Shell::kBash) {
    s += "# bash completion for lbr, made by `lbr completion bash` from lbr's own\n"
         "# commands and options.\n";
    std::vector<std::string> names;
    for (const CommandFacts& c : commands) {
      names.push_back(c.name);
      if (!c.short_name.empty()) names.push_back(c.short_name);
    }
    // One string, not an array: compgen -W splits it at the blanks.
    s += "_lbr_commands=" + quoted(joined(names)) + "\n\n";
    s += command_table(commands, shell);
    s += kBashBody;
  } else {
    // Must stay the very first line: zsh's compinit looks there for the #compdef tag to learn
    // which command the file completes.
    s += "#compdef lbr\n"
         "# zsh completion for lbr, made by `lbr completion zsh` from lbr's own\n"
         "# commands and options.\n";
    std::vector<std::string> described;
    for (const CommandFacts& c : commands) {
      // Each element is "name:help", which _describe splits at the colon; the quotes keep the
      // blanks of the help inside one element.
      described.push_back(quoted(c.name + ":" + c.help));
      if (!c.short_name.empty())
        described.push_back(quoted(c.short_name + ":" + c.help));
    }
    s += "_lbr_described_commands=(" + joined(described) + ")\n\n";
    // The table and the command list have to come before the body, whose last lines may call _lbr
    // at once.
    s += command_table(commands, shell);
    s += kZshBody;
  }
  return s;
}

namespace {

struct CompletionOptions {
  std::string shell;
};

}  // namespace

void add_completion_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<CompletionOptions>();
  // The set has two uses: it refuses other words, and its description, "{bash,zsh}", is what
  // allowed_words reads to complete this argument.
  command.add_option("SHELL", options->shell, "bash or zsh")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh"}));
  command.footer(
      "Installed by make install (bash: share/bash-completion/completions/lbr; zsh: "
      "share/zsh/site-functions/_lbr); or: source <(lbr completion bash)");
  command.callback([&tool, options] {
    // The check has let through just the two names, so whatever is not "zsh" is "bash".
    tool.out(completion_script(tool, options->shell == "zsh" ? Shell::kZsh : Shell::kBash));
  });
}

}  // namespace lbr_tool
