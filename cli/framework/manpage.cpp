#include "framework/manpage.h"

#include <cctype>
#include <cstdio>

#include "discover/docs.h"
#include "framework/commands.h"
#include "framework/help.h"
#include "zelvora/text.h"
#include "zelvora/utf8.h"
#include "zelvora/version.h"

namespace {

struct envVar {
  const char* name;
  const char* text;
};

// The environment the program and its library read.
const std::vector<envVar>& environment() {
  static const std::vector<envVar> vars = {
      {"ZELVORA_API_KEY", "The API key when --api-key is not given. It takes precedence over the saved key."},
      {"ZELVORA_BASE_URL", "The address of the service's API when --base-url is not given."},
      {"ZELVORA_CONFIG", "The configuration file to use instead of ~/.zelvora/config.yaml."},
      {"ZELVORA_LOG", "info or debug (any letter case) turns on the client library's request log on standard error."},
      {"ZELVORA_TELEMETRY",
       "0, no, off or false: send no client identification headers (the command, a session id and whether the run "
       "is at a terminal, in a pipe or in CI). The client version is always sent."},
      {"DO_NOT_TRACK", "Any value but empty, 0, no, off or false: as ZELVORA_TELEMETRY=0."},
      {"CI", "Any value but empty, 0, no, off or false: the run reports itself as running in CI."},
      {"ZELVORA_DOCS_URL", "The address of the documentation site that docs and search --deep read."},
      {"ZELVORA_STUDIO_API_URL", "The address of the sign-in service that login talks to."},
      {"ZELVORA_STUDIO_URL", "The address of Zelvora Studio, which login and studio open."},
      {"XDG_CACHE_HOME", "The docs cache lives in $XDG_CACHE_HOME/zelvora when this is set."},
      {"HOME", "Home of the configuration file and, without XDG_CACHE_HOME, of the docs cache."},
      {"NO_COLOR", "Set and not empty: no colour unless --color always."},
      {"TERM", "dumb: no colour unless --color always."},
      {"COLUMNS", "The width help text and tables wrap to (more than 40; 100 when unset)."},
      {"https_proxy, http_proxy, all_proxy, no_proxy", "Proxy settings for every connection, as for curl."},
      {"SSL_CERT_FILE", "A PEM file of certificates to trust instead of the system's."},
  };
  return vars;
}

std::string groupTitle(commandGroup g) {
  switch (g) {
    case commandGroup::document:
      return "Document commands";
    case commandGroup::jobsAndFiles:
      return "Jobs & files";
    case commandGroup::discover:
      return "Discover";
    case commandGroup::account:
      return "Account";
  }
  return "";
}

// The roff name of a character beyond ASCII.
std::string glyph(char32_t r) {
  switch (r) {
    case U'—':
      return "\\(em";
    case U'–':
      return "\\(en";
    case U'→':
      return "\\(->";
    case U'…':
      return "\\&.\\|.\\|.";
    case U'‘':
      return "\\(oq";
    case U'’':
      return "\\(cq";
    case U'“':
      return "\\(lq";
    case U'”':
      return "\\(rq";
    default:
      break;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(r));
  return buf;
}

std::string bold(std::string_view s) { return "\\fB" + roffEscape(s) + "\\fR"; }
std::string italic(std::string_view s) { return "\\fI" + roffEscape(s) + "\\fR"; }

// "-c, --config <file|json|->" with the names bold and the placeholder
// italic; only the forms that still mean the flag.
std::string flagTag(const resolvedFlag& r) {
  const flagSpec& f = r.spec;
  std::string s;
  if (r.shortForm && !f.shortName.empty()) s += bold("-" + f.shortName);
  if (r.longForm) s += (s.empty() ? "" : ", ") + bold("--" + f.name);
  if (f.takesValue()) s += " " + italic(f.value);
  return s;
}

std::string flagText(const flagSpec& f) {
  std::string s = f.help;
  if (!f.detail.empty()) s += s.empty() ? f.detail : " " + f.detail;
  return s;
}

// A tagged paragraph per flag.
std::string flagList(const std::vector<resolvedFlag>& flags) {
  std::string s;
  for (const resolvedFlag& r : flags) {
    s += ".TP\n" + flagTag(r) + "\n";
    std::string text = flagText(r.spec);
    s += (text.empty() ? std::string("\\&") : roffEscape(text)) + "\n";
  }
  return s;
}

// Lines kept as they are (examples, aligned blocks), indented.
std::string verbatim(const std::vector<std::string>& lines) {
  std::string s = ".PP\n.RS 4\n.nf\n";
  for (const auto& l : lines) s += roffEscape(l) + "\n";
  s += ".fi\n.RE\n";
  return s;
}

std::string header(std::string_view name, std::string_view summary) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string s;
  s += ".TH " + roffEscape(upper) + " 1 \"\" \"zelvora " + zelvora::PackageVersion + "\" \"User Commands\"\n";
  s += ".nh\n.ad l\n";  // no hyphenation, ragged right: names, flags and paths stay whole
  s += ".SH NAME\n" + roffEscape(name) + " \\- " + roffEscape(summary) + "\n";
  return s;
}

// A usage line with its command words bold: "zelvora parse <input>...".
std::string synopsis(std::string_view usage, std::size_t words) {
  std::size_t cut = 0;
  for (std::size_t w = 0; w < words && cut != std::string_view::npos; w++) {
    cut = usage.find(' ', cut == 0 ? 0 : cut + 1);
  }
  if (cut == std::string_view::npos) return bold(usage) + "\n";
  return bold(usage.substr(0, cut)) + roffEscape(usage.substr(cut)) + "\n";
}

std::string seeAlso(const std::vector<std::string>& pages) {
  std::string s = ".SH SEE ALSO\n";
  for (std::size_t i = 0; i < pages.size(); i++) {
    s += ".BR " + roffEscape(pages[i]) + " (1)" + (i + 1 < pages.size() ? "," : "") + "\n";
  }
  return s;
}

std::string trimmed(const char* s) { return std::string(zelvora::TrimSpace(s)); }

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto d = zelvora::utf8::decode(text, i);
    char32_t r = d.rune;
    i += d.size;
    if (r == '\n') {
      out += '\n';
    } else if (r == '\\') {
      out += "\\e";
    } else if (r == '-') {
      out += "\\-";
    } else if (r < 0x80) {
      if ((r == '.' || r == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
      out += static_cast<char>(r);
    } else {
      out += glyph(r);
    }
  }
  return out;
}

std::string mainManPage() {
  std::string s = header("zelvora", tagline);

  s += ".SH SYNOPSIS\n" + synopsis("zelvora <command> <input>... [flags]", 1);
  s += ".br\n" + synopsis("zelvora <command> --help", 1);
  s += ".br\n" + synopsis("zelvora --version", 1);

  s += ".SH DESCRIPTION\n";
  s += roffEscape("zelvora sends documents to the zelvora document-processing service and prints what comes back: "
                  "markdown, chunks, tables and figures, JSON that matches a schema, named page ranges, a category "
                  "label, or a filled-in form. Each run composes one request body from layers, checks it offline "
                  "against the API description built into the program, uploads local files, waits for jobs and "
                  "downloads results handed back as links.") +
       "\n";
  s += ".PP\n" + roffEscape(std::string(1, static_cast<char>(std::toupper(inputNote[0]))) + (inputNote + 1) + ".") +
       "\n";

  s += ".SH COMMANDS\n";
  for (commandGroup g : {commandGroup::document, commandGroup::jobsAndFiles, commandGroup::discover,
                         commandGroup::account}) {
    std::string rows;
    for (const command& c : commands()) {
      if (c.group != g) continue;
      rows += ".TP\n" + bold(c.name) + "\n" + roffEscape(c.summary) + "\n";
    }
    if (!rows.empty()) s += ".SS " + roffEscape(groupTitle(g)) + "\n" + rows;
  }

  s += ".SH CONFIGURATION\nA request body is built from four layers; a later layer wins.\n";
  for (const auto& r : configRows()) s += ".TP\n" + bold(trimmed(r.label)) + "\n" + roffEscape(r.text) + "\n";

  s += ".SH OUTPUT\nThe output format is chosen with " + bold("-o") + " " + italic("fmt") + " (default " +
       bold("auto") + ").\n";
  for (const auto& r : outputRows()) s += ".TP\n" + bold(trimmed(r.label)) + "\n" + roffEscape(r.text) + "\n";
  s += ".PP\n" + roffEscape(outputNote) + "\n";

  std::vector<resolvedFlag> globals;
  for (const flagSpec& g : globalFlags()) globals.push_back({g, true, !g.shortName.empty()});
  s += ".SH GLOBAL OPTIONS\n" + flagList(globals);

  s += ".SH ENVIRONMENT\n";
  for (const auto& e : environment()) s += ".TP\n" + bold(e.name) + "\n" + roffEscape(e.text) + "\n";

  s += ".SH FILES\n";
  s += ".TP\n" + italic("~/.zelvora/config.yaml") + "\n" +
       roffEscape("The saved API key, one line api_key: followed by the key. Written by login and removed by logout; "
                  "the file is owner-only (0600) in an owner-only directory. ZELVORA_CONFIG names another file.") +
       "\n";
  s += ".TP\n" + italic("~/.cache/zelvora/") + "\n" +
       roffEscape("The docs cache ($XDG_CACHE_HOME/zelvora when that is set): one file per page of the documentation "
                  "site that docs or search fetched, and its index, each fresh for 24 hours.") +
       "\n";

  s += ".SH EXIT STATUS\n";
  s += ".TP\n" + bold("0") + "\nThe command did its work (help and --version included).\n";
  s += ".TP\n" + bold("1") + "\n" +
       roffEscape("It failed. One line on standard error says why (more lines for an error the service "
                  "reported); an interrupt ends a run the same way.") +
       "\n";

  s += ".SH EXAMPLES\n";
  for (const auto& r : recipes()) {
    std::string comment = r.text;
    comment[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(comment[0])));
    if (std::isalnum(static_cast<unsigned char>(comment.back()))) comment += ':';
    s += ".PP\n" + roffEscape(comment) + "\n" + verbatim({r.label});
  }

  s += ".SH SEE ALSO\n";
  for (const command& c : commands()) s += ".BR " + roffEscape("zelvora-" + c.name) + " (1),\n";
  s += ".BR zelvora\\-emulator (1)\n";
  s += ".PP\n" + roffEscape("The documentation: " + std::string(docsSite) + "/agent-guide") + "\n";
  return s;
}

std::string commandManPage(const command& c) {
  std::string s = header("zelvora-" + c.name, c.summary);
  s += ".SH SYNOPSIS\n" + synopsis(c.usage, 2);

  s += ".SH DESCRIPTION\n" + roffEscape(c.long_.empty() ? c.summary + "." : c.long_) + "\n";
  for (const helpSection& more : c.sections) s += ".SH " + roffEscape(more.heading) + "\n" + roffEscape(more.text) + "\n";

  std::vector<resolvedFlag> own, globals;
  for (const resolvedFlag& r : resolvedFlags(c)) (r.spec.global ? globals : own).push_back(r);
  if (!own.empty()) s += ".SH OPTIONS\n" + flagList(own);

  if (auto extra = anyOtherFieldLines(c); !extra.empty()) {
    s += ".SH ANY OTHER FIELD\n" + verbatim(extra);
  }

  s += ".SH GLOBAL OPTIONS\nAs in\n.BR zelvora (1):\n" + flagList(globals);

  if (!c.examples.empty()) s += ".SH EXAMPLES\n" + verbatim(c.examples);

  std::vector<std::string> see = {"zelvora"};
  if (c.group == commandGroup::document) {
    see.push_back("zelvora-schema");
    see.push_back("zelvora-search");
  }
  return s + seeAlso(see);
}

std::vector<manPage> manPages() {
  std::vector<manPage> pages = {{"zelvora.1", mainManPage()}};
  for (const command& c : commands()) pages.push_back({"zelvora-" + c.name + ".1", commandManPage(c)});
  return pages;
}

std::string emulatorManPage(std::string_view usage) {
  std::string s = header("zelvora-emulator", "a local stand-in for the zelvora service");
  s += ".SH SYNOPSIS\n" + synopsis("zelvora-emulator [flags]", 1) + ".br\n" +
       synopsis("zelvora-emulator make-pdf OUT.pdf PAGES.txt... [--title T]", 2);
  s += ".SH DESCRIPTION\n";
  s += roffEscape("zelvora-emulator serves what zelvora talks to on one loopback port, for trying zelvora "
                  "without an account and for tests. Its own help follows.") +
       "\n";
  std::vector<std::string> lines;
  if (usage.ends_with('\n')) usage.remove_suffix(1);
  for (std::string_view l : zelvora::SplitString(usage, "\n")) lines.emplace_back(l);
  s += verbatim(lines);
  return s + seeAlso({"zelvora"});
}
