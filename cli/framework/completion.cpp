#include "framework/completion.h"

#include <algorithm>

#include "framework/commands.h"
#include "spec.h"
#include "zelvora/text.h"

namespace {

// A word in single quotes for the shell (bash and zsh).
std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A word in single quotes for fish, where \ and ' are escaped inside.
std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string quotedList(const std::vector<std::string>& words, std::string (*quote)(std::string_view)) {
  std::string s;
  for (const auto& w : words) {
    if (!s.empty()) s += ' ';
    s += quote(w);
  }
  return s;
}

// True for a value that completes as one word without quoting.
bool plainWord(std::string_view v) {
  if (v.empty()) return false;
  return std::none_of(v.begin(), v.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '"' || c == '\\' || c == '`' || c == '$';
  });
}

std::string kindName(valueKind k) {
  switch (k) {
    case valueKind::none:
      return "none";
    case valueKind::text:
      return "text";
    case valueKind::choices:
      return "choices";
    case valueKind::files:
      return "files";
    case valueKind::dirs:
      return "dirs";
    case valueKind::atFiles:
      return "atfiles";
    case valueKind::setPaths:
      return "set";
  }
  return "text";
}

// The global flags that take a value: the words whose next word the
// dispatcher passes over while it looks for the command word.
std::vector<std::string> globalValueWords() {
  std::vector<std::string> words;
  for (const flagSpec& g : globalFlags()) {
    if (!g.takesValue()) continue;
    if (!g.shortName.empty()) words.push_back("-" + g.shortName);
    words.push_back("--" + g.name);
  }
  return words;
}

// The commands whose own flags replace something of the global flag g.
struct replacement {
  const command* cmd;
  bool name;
  bool letter;
};
std::vector<replacement> replacementsOf(const flagSpec& g) {
  std::vector<replacement> out;
  for (const command& c : commands()) {
    replacement r{&c, false, false};
    for (const flagSpec& f : c.flags) {
      r.name = r.name || f.name == g.name;
      r.letter = r.letter || (!g.shortName.empty() && f.shortName == g.shortName);
    }
    if (r.name || r.letter) out.push_back(r);
  }
  return out;
}

// ---- bash ----------------------------------------------------------------

std::string bashCasePattern(const std::string& cmd, const resolvedFlag& f) {
  std::string prefix = cmd.empty() ? "" : cmd + ":";
  std::string s;
  if (f.shortForm && !f.spec.shortName.empty()) s += shQuote(prefix + "-" + f.spec.shortName);
  if (f.longForm) {
    if (!s.empty()) s += '|';
    s += shQuote(prefix + "--" + f.spec.name);
  }
  return s;
}

std::string bashFlagCase(const std::string& cmd, const resolvedFlag& f) {
  std::string s = "    " + bashCasePattern(cmd, f) + ") _zelvora_kind=" + kindName(flagValueKind(f.spec));
  if (flagValueKind(f.spec) == valueKind::choices) s += "; _zelvora_values=(" + quotedList(f.spec.choices, shQuote) + ")";
  return s + "; return 0 ;;\n";
}

std::string bashKindCase(const argCompletion& a) {
  std::string s;
  if (a.first == a.rest) return "_zelvora_kind=" + kindName(a.first);
  s = "if (( $2 == 0 )); then _zelvora_kind=" + kindName(a.first);
  if (a.first == valueKind::choices) s += "; _zelvora_values=(" + quotedList(a.choices, shQuote) + ")";
  return s + "; else _zelvora_kind=" + kindName(a.rest) + "; fi";
}

constexpr const char* bashBody = R"(
# Adds to COMPREPLY each word after the first two that, with $1 in front,
# starts with $2.
_zelvora_add() {
  local prefix=$1 cur=$2 w
  shift 2
  for w in "$@"; do
    [[ $prefix$w == "$cur"* ]] && COMPREPLY+=("$prefix$w")
  done
}

# Completes the value $2 (with $1 in front of it in the word) of the kind
# _zelvora_flag or _zelvora_args chose, for the command $3.
_zelvora_value() {
  local prefix=$1 cur=$2 w opt=-f
  case $_zelvora_kind in
    choices) _zelvora_add "$prefix" "$prefix$cur" "${_zelvora_values[@]}" ;;
    files | dirs)
      [[ $_zelvora_kind == dirs ]] && opt=-d
      compopt -o filenames 2>/dev/null
      while IFS= read -r w; do COMPREPLY+=("$prefix$w"); done < <(compgen $opt -- "$cur")
      ;;
    atfiles)
      if [[ $cur == @* ]]; then
        compopt -o filenames 2>/dev/null
        while IFS= read -r w; do COMPREPLY+=("$prefix@$w"); done < <(compgen -f -- "${cur#@}")
      fi
      ;;
    set)
      _zelvora_setwords "$3"
      if [[ $cur == *=* ]]; then
        _zelvora_add "$prefix" "$prefix$cur" "${_zelvora_values[@]}"
      else
        compopt -o nospace 2>/dev/null
        for w in "${_zelvora_values[@]}"; do
          [[ $w != *=* && $w == "$cur"* ]] && COMPREPLY+=("$prefix$w")
        done
      fi
      ;;
  esac
}

# Splits $1 (the line up to the cursor) into words as the shell will run
# them: blanks part words unless quoted or escaped, and quotes and escapes
# are gone from the words. Sets _zelvora_words, whose last word is the one
# at the cursor (empty after a blank), and _zelvora_kept, how many of its
# characters readline keeps when it completes: those up to its last
# unquoted word-break character, or up to a quote it opened and left open.
_zelvora_split() {
  local line=$1 c word="" quote="" open=0 started="" i n=${#1}
  _zelvora_words=()
  _zelvora_kept=0
  for ((i = 0; i < n; i++)); do
    c=${line:i:1}
    if [[ -n $quote ]]; then
      if [[ $c == "$quote" ]]; then
        quote=""
      elif [[ $quote == '"' && $c == '\' ]] && ((i + 1 < n)) && [[ ${line:i+1:1} == [\$\`\"\\] ]]; then
        ((i++))
        word+=${line:i:1}
      else
        word+=$c
      fi
    elif [[ $c == '\' ]]; then
      started=1
      if ((i + 1 < n)); then
        ((i++))
        word+=${line:i:1}
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      started=1
      quote=$c
      open=${#word}
    elif [[ $c == [[:space:]] ]]; then
      [[ -n $started ]] && _zelvora_words+=("$word")
      word=""
      started=""
      _zelvora_kept=0
    else
      started=1
      word+=$c
      # Readline does not break at "@" for a word it completes this way.
      [[ $c != @ && $COMP_WORDBREAKS == *"$c"* ]] && _zelvora_kept=${#word}
    fi
  done
  [[ -n $quote ]] && ((open > _zelvora_kept)) && _zelvora_kept=$open
  _zelvora_words+=("$word")
}

_zelvora() {
  local line=${COMP_LINE:0:COMP_POINT}
  _zelvora_split "$line"
  local -a words=("${_zelvora_words[@]}")
  local n=$((${#words[@]} - 1))
  ((n >= 1)) || return 0
  local cur=${words[n]} cmd="" pending="" ddash="" w i nargs=0
  COMPREPLY=()

  # The command word is the first word that does not start with "-"; before
  # it, the word after a global flag that takes a value is that value.
  for ((i = 1; i < n; i++)); do
    w=${words[i]}
    if [[ -n $pending ]]; then
      pending=""
    elif [[ -n $ddash ]]; then
      ((nargs++))
    elif [[ -z $cmd ]]; then
      if [[ $w != -* ]]; then
        cmd=$w
      elif _zelvora_flag "" "$w" && [[ $_zelvora_kind != none ]]; then
        pending=$w
      fi
    elif [[ $w == -- ]]; then
      ddash=1
    elif [[ $w == - || $w != -* ]]; then
      ((nargs++))
    elif [[ $w != --*=* ]] && _zelvora_flag "$cmd" "$w" && [[ $_zelvora_kind != none ]]; then
      pending=$w
    fi
  done

  if [[ -n $pending ]]; then
    _zelvora_flag "$cmd" "$pending"
    _zelvora_value "" "$cur" "$cmd"
  elif [[ -z $ddash && $cur == --*=* ]]; then
    w=${cur%%=*}
    if _zelvora_flag "$cmd" "$w" && [[ $_zelvora_kind != none ]]; then
      _zelvora_value "$w=" "${cur#*=}" "$cmd"
    fi
  elif [[ -z $ddash && $cur == -* ]]; then
    _zelvora_longflags "$cmd"
    _zelvora_add "" "$cur" "${_zelvora_values[@]}"
  elif [[ -z $cmd ]]; then
    _zelvora_add "" "$cur" "${_zelvora_commands[@]}"
  else
    _zelvora_args "$cmd" "$nargs"
    _zelvora_value "" "$cur" "$cmd"
  fi

  # Bash replaces only the part of the word after its last word-break
  # character (= : ...) or an open quote; drop what comes before from
  # every candidate. The candidates are the words as the program gets them:
  # with -o filenames readline quotes them as it puts them on the line.
  local cut=$_zelvora_kept
  if ((cut > 0)); then
    for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]:cut}; done
  fi
  return 0
}

complete -F _zelvora zelvora
)";

// ---- zsh -----------------------------------------------------------------

// Text for the explanation or message part of an _arguments spec.
std::string zshSpecText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string zshAction(const flagSpec& f, const std::string& cmd) {
  switch (flagValueKind(f)) {
    case valueKind::choices: {
      std::string s = "(";
      for (const auto& v : f.choices) {
        if (s.size() > 1) s += ' ';
        for (char c : v) {
          if (c == ' ' || c == '(' || c == ')' || c == '\\' || c == ':') s += '\\';
          s += c;
        }
      }
      return s + ")";
    }
    case valueKind::files:
      return "_files";
    case valueKind::atFiles:
      return "_zelvora_at_files";
    case valueKind::dirs:
      return "_files -/";
    case valueKind::setPaths:
      return "_zelvora_set_paths " + (cmd.empty() ? std::string("-") : cmd);
    default:
      return " ";
  }
}

// The _arguments specs of one flag: one for -x, one for --name.
std::vector<std::string> zshSpecs(const resolvedFlag& f, const std::string& cmd) {
  std::string help = zshSpecText(f.spec.help.empty() ? f.spec.detail : f.spec.help);
  std::string tail;
  if (f.spec.takesValue()) {
    std::string msg(zelvora::TrimSpace(f.spec.value));
    if (msg.size() > 2 && msg.front() == '<' && msg.back() == '>') msg = msg.substr(1, msg.size() - 2);
    tail = ":" + zshSpecText(msg) + ":" + zshAction(f.spec, cmd);
  }
  std::vector<std::string> out;
  if (f.shortForm && !f.spec.shortName.empty()) {
    out.push_back(shQuote("*-" + f.spec.shortName + (f.spec.takesValue() ? "+" : "") + "[" + help + "]" + tail));
  }
  if (f.longForm) {
    out.push_back(shQuote("*--" + f.spec.name + (f.spec.takesValue() ? "=" : "") + "[" + help + "]" + tail));
  }
  return out;
}

// The _arguments specs of a command's arguments; none for free text, so
// that nothing is offered there.
std::string zshArgSpecs(const argCompletion& a) {
  auto action = [&](valueKind k) -> std::string {
    if (k == valueKind::files) return "_files";
    if (k == valueKind::choices) return "(" + quotedList(a.choices, [](std::string_view v) { return std::string(v); }) + ")";
    return "";
  };
  std::string s;
  if (a.first != a.rest && !action(a.first).empty()) s += " " + shQuote("1:argument:" + action(a.first));
  if (!action(a.rest).empty()) s += " " + shQuote("*:argument:" + action(a.rest));
  return s;
}

constexpr const char* zshHead = R"(#compdef zelvora
# zsh completion for zelvora, written from its command table; do not edit.

# A value that is text, or @ and a file name: file names after an @.
_zelvora_at_files() {
  if compset -P '@'; then
    _files
  else
    _message 'text, or @file'
  fi
}

# The --set words of a command: field paths, and path=value once the word
# holds a "=". _arguments calls it with compadd options first and the
# command last.
_zelvora_set_paths() {
  local -a fields opts
  opts=("${@[1,-2]}")
  case ${@[-1]} in
)";

constexpr const char* zshSetTail = R"(  esac
  if [[ $PREFIX == *=* ]]; then
    compadd "${opts[@]}" -- ${(M)fields:#*=*}
  else
    compadd "${opts[@]}" -S '' -- ${fields:#*=*}
  fi
}

_zelvora() {
  local curcontext=$curcontext state state_descr line ret=1
  typeset -A opt_args
  local -a globals commands
)";

constexpr const char* zshTail = R"(  _arguments -C -s -S : $globals '(-)1:command:->command' '(-)*::argument:->argument' && ret=0
  case $state in
    command)
      _describe -t commands 'zelvora command' commands && ret=0
      ;;
    argument)
      curcontext=${curcontext%:*:*}:zelvora-$words[1]:
      case $words[1] in
)";

constexpr const char* zshEnd = R"(      esac
      ;;
  esac
  return ret
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _zelvora "$@"
else
  compdef _zelvora zelvora
fi
)";

// ---- fish ----------------------------------------------------------------

std::string fishFlagLine(const resolvedFlag& f, const std::string& condition, bool shortOnly, bool longOnly) {
  std::string s = "complete -c zelvora";
  if (!condition.empty()) s += " -n " + fishQuote(condition);
  if (!longOnly && !f.spec.shortName.empty()) s += " -s " + f.spec.shortName;
  if (!shortOnly) s += " -l " + f.spec.name;
  switch (flagValueKind(f.spec)) {
    case valueKind::none:
      break;
    case valueKind::choices:
      s += " -x -a " + fishQuote(quotedList(f.spec.choices, [](std::string_view v) { return std::string(v); }));
      break;
    case valueKind::files:
      s += " -r -F";
      break;
    case valueKind::atFiles:
      s += " -x -a '(__zelvora_at_files)'";
      break;
    case valueKind::dirs:
      s += " -x -a '(__fish_complete_directories)'";
      break;
    case valueKind::setPaths:
      s += " -x -a '(__zelvora_set_paths)'";
      break;
    case valueKind::text:
      s += " -x";
      break;
  }
  std::string help = f.spec.help.empty() ? f.spec.detail : f.spec.help;
  if (!help.empty()) s += " -d " + fishQuote(help);
  return s + "\n";
}

constexpr const char* fishHead = R"(# fish completion for zelvora, written from its command table; do not edit.

# The command word, found as zelvora finds it: the first word that does not
# start with "-", the word after a global flag that takes a value passed over.
function __zelvora_command
    set -l skip 0
    for w in (commandline -opc)[2..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        switch $w
)";

constexpr const char* fishMid = R"(                set skip 1
            case '-*'
            case '*'
                echo $w
                return 0
        end
    end
    return 1
end

# True when the command word is one of the arguments.
function __zelvora_using
    set -l c (__zelvora_command); or return 1
    contains -- $c $argv
end

# True before the command's first argument (a word after the command word
# that does not start with "-").
function __zelvora_first_arg
    set -l seen 0
    for w in (commandline -opc)[2..-1]
        if test $seen = 1
            string match -q -- '-*' $w; or return 1
        else if test "$w" = (__zelvora_command)
            set seen 1
        end
    end
    return 0
end

# A value that is text, or @ and a file name: file names after an @. The
# token comes as typed (escapes, quotes), the names as they are.
function __zelvora_at_files
    set -l token (commandline -ct | string unescape); or set token (commandline -ct)
    string match -q -- '@*' $token; or return 0
    for f in (__fish_complete_path (string sub -s 2 -- $token))
        echo @$f
    end
end

# The --set words of the command: field paths, and path=value once the
# word holds a "=".
function __zelvora_set_paths
    set -l words
    switch (__zelvora_command)
)";

constexpr const char* fishSetTail = R"(    end
    if string match -q -- '*=*' (commandline -ct)
        string match -- '*=*' $words
    else
        string match -v -- '*=*' $words
    end
end

complete -c zelvora -f
)";

}  // namespace

valueKind flagValueKind(const flagSpec& f) {
  if (!f.takesValue()) return valueKind::none;
  if (f.name == "set") return valueKind::setPaths;
  if (!f.choices.empty()) return valueKind::choices;
  const std::string& v = f.value;
  if (v.find("dir") != std::string::npos) return valueKind::dirs;
  if (v.find("@file") != std::string::npos) return valueKind::atFiles;
  if (v.find("file") != std::string::npos || v.find("path") != std::string::npos) return valueKind::files;
  return valueKind::text;
}

argCompletion argsOf(const command& c) {
  argCompletion a;
  if (c.usage.find("<input>") != std::string::npos || c.usage.find("<file>") != std::string::npos) {
    a.first = a.rest = valueKind::files;
    return a;
  }
  // "zelvora schema [parse|extract|split|classify|edit] ...": the first
  // argument names an endpoint.
  auto open = c.usage.find('[');
  auto close = c.usage.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return a;
  std::vector<std::string> words;
  for (std::string_view w : zelvora::SplitString(std::string_view(c.usage).substr(open + 1, close - open - 1), "|")) {
    words.emplace_back(w);
  }
  const auto& endpoints = specEndpoints();
  bool all = words.size() > 1 && std::all_of(words.begin(), words.end(), [&](const std::string& w) {
               return std::find(endpoints.begin(), endpoints.end(), w) != endpoints.end();
             });
  if (all) {
    a.first = valueKind::choices;
    a.choices = words;
  }
  return a;
}

std::vector<setWord> setWords(std::string_view command) {
  std::vector<setWord> paths, values;
  for (const field& f : specFields(command)) {
    std::string p;
    for (std::size_t i = 0; i < f.Path.size(); i++) {
      if (f.Path.compare(i, 2, "[]") == 0) {
        p += "[0]";
        i++;
      } else {
        p += f.Path[i];
      }
    }
    paths.push_back({p, f.Type});
    std::vector<std::string> fixed = f.Enum;
    if (fixed.empty() && f.Type == "boolean") fixed = {"true", "false"};
    for (const auto& v : fixed) {
      if (plainWord(v)) values.push_back({p + "=" + v, ""});
    }
  }
  paths.insert(paths.end(), values.begin(), values.end());
  return paths;
}

// The words alone.
std::vector<std::string> setWordList(std::string_view command) {
  std::vector<std::string> out;
  for (const auto& w : setWords(command)) out.push_back(w.word);
  return out;
}

std::string bashCompletion() {
  std::string s = "# bash completion for zelvora, written from its command table; do not edit.\n\n";

  std::vector<std::string> names;
  for (const command& c : commands()) names.push_back(c.name);
  s += "_zelvora_commands=(" + quotedList(names, shQuote) + ")\n\n";

  s += "# Sets _zelvora_kind (and _zelvora_values for a fixed list) for the flag\n"
       "# word $2 of the command $1; fails for a word that is no flag of it.\n"
       "_zelvora_flag() {\n  _zelvora_values=()\n  case \"$1:$2\" in\n";
  for (const command& c : commands()) {
    for (const flagSpec& f : c.flags) s += bashFlagCase(c.name, {f, true, true});
  }
  s += "  esac\n  case \"$2\" in\n";
  for (const flagSpec& g : globalFlags()) s += bashFlagCase("", {g, true, true});
  s += "  esac\n  return 1\n}\n\n";

  s += "# The long flags of the command $1 (the global ones without a command).\n"
       "_zelvora_longflags() {\n  case $1 in\n";
  for (const command& c : commands()) {
    std::vector<std::string> words;
    for (const auto& f : resolvedFlags(c)) {
      if (f.longForm) words.push_back("--" + f.spec.name);
    }
    s += "    " + shQuote(c.name) + ") _zelvora_values=(" + quotedList(words, shQuote) + ") ;;\n";
  }
  std::vector<std::string> globals;
  for (const flagSpec& g : globalFlags()) globals.push_back("--" + g.name);
  s += "    *) _zelvora_values=(" + quotedList(globals, shQuote) + ") ;;\n  esac\n}\n\n";

  s += "# Sets _zelvora_kind for the argument number $2 (from 0) of the command $1.\n"
       "_zelvora_args() {\n  _zelvora_values=()\n  case $1 in\n";
  for (const command& c : commands()) s += "    " + shQuote(c.name) + ") " + bashKindCase(argsOf(c)) + " ;;\n";
  s += "    *) _zelvora_kind=text ;;\n  esac\n}\n\n";

  s += "# The --set words of the command $1.\n_zelvora_setwords() {\n  case $1 in\n";
  for (const command& c : commands()) {
    auto words = setWordList(c.name);
    if (!words.empty()) s += "    " + shQuote(c.name) + ") _zelvora_values=(" + quotedList(words, shQuote) + ") ;;\n";
  }
  s += "    *) _zelvora_values=() ;;\n  esac\n}\n";
  return s + bashBody;
}

std::string zshCompletion() {
  std::string s = zshHead;
  for (const command& c : commands()) {
    auto words = setWordList(c.name);
    if (!words.empty()) s += "    " + c.name + ") fields=(" + quotedList(words, shQuote) + ") ;;\n";
  }
  s += zshSetTail;

  s += "  globals=(\n";
  for (const flagSpec& g : globalFlags()) {
    for (const auto& spec : zshSpecs({g, true, true}, "")) s += "    " + spec + "\n";
  }
  s += "  )\n  commands=(\n";
  for (const command& c : commands()) s += "    " + shQuote(c.name + ":" + c.summary) + "\n";
  s += "  )\n";
  s += zshTail;
  for (const command& c : commands()) {
    s += "        " + c.name + ")\n          _arguments -s -S :";
    for (const auto& f : resolvedFlags(c)) {
      for (const auto& spec : zshSpecs(f, c.name)) s += " \\\n            " + spec;
    }
    if (auto args = zshArgSpecs(argsOf(c)); !args.empty()) s += " \\\n           " + args;
    s += " && ret=0\n          ;;\n";
  }
  return s + zshEnd;
}

std::string fishCompletion() {
  std::string s = fishHead;
  s += "            case " + quotedList(globalValueWords(), fishQuote) + "\n";
  s += fishMid;
  for (const command& c : commands()) {
    auto words = setWords(c.name);
    if (words.empty()) continue;
    // A path comes with its type, shown beside it.
    s += "        case " + c.name + "\n            set words";
    for (const auto& w : words) s += " " + fishQuote(w.type.empty() ? w.word : w.word + "\t" + w.type);
    s += "\n";
  }
  s += fishSetTail;

  s += "\n# Commands\n";
  for (const command& c : commands()) {
    s += "complete -c zelvora -n 'not __zelvora_command' -a " + fishQuote(c.name) + " -d " + fishQuote(c.summary) +
         "\n";
  }

  s += "\n# Global flags\n";
  for (const flagSpec& g : globalFlags()) {
    auto repl = replacementsOf(g);
    if (repl.empty()) {
      s += fishFlagLine({g, true, true}, "", false, false);
      continue;
    }
    std::string others = "not __zelvora_using";
    for (const auto& r : repl) others += " " + r.cmd->name;
    s += fishFlagLine({g, true, true}, others, false, false);
    // Where a command replaces only the long name or only the letter, the
    // other form still means the global flag.
    for (const auto& r : repl) {
      std::string cond = "__zelvora_using " + r.cmd->name;
      if (r.name && !r.letter && !g.shortName.empty()) s += fishFlagLine({g, true, true}, cond, true, false);
      if (r.letter && !r.name) s += fishFlagLine({g, true, true}, cond, false, true);
    }
  }

  for (const command& c : commands()) {
    std::string cond = "__zelvora_using " + c.name;
    s += "\n# " + c.name + "\n";
    for (const flagSpec& f : c.flags) s += fishFlagLine({f, true, true}, cond, false, false);
    argCompletion a = argsOf(c);
    if (a.first == valueKind::files) {
      s += "complete -c zelvora -n " + fishQuote(cond) + " -F\n";
    } else if (a.first == valueKind::choices) {
      s += "complete -c zelvora -n " + fishQuote(cond + "; and __zelvora_first_arg") + " -a " +
           fishQuote(quotedList(a.choices, [](std::string_view v) { return std::string(v); })) + "\n";
    }
  }
  return s;
}
