// The document commands against the emulator: every output form through a
// pipe and at a terminal, injected service faults, job waits with time
// limits and interrupts, URL results, saved files and identification headers.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "emulator_suite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

const std::string invoiceText =
    "Vendor: Acme Corp\nTotal: 1234.50\nInvoice Number: INV-001\n\n# Terms\nPay within thirty days.\n";

class documents : public sharedEmulator<> {
 protected:
  void SetUp() override {
    sharedEmulator::SetUp();
    doc = dir.write("inv.txt", invoiceText);
  }

  runResult zv(std::vector<std::string> args, std::map<std::string, std::string> env = {}, std::string in = "") {
    runOptions o;
    o.stdinData = std::move(in);
    return run(here(std::move(args), env, std::move(o)));
  }
  runResult zvPty(std::vector<std::string> args, bool pipeStdout = false) {
    ptyOptions o;
    o.pipeStdout = pipeStdout;
    return runPty(here(std::move(args), {}, std::move(o)));
  }

  std::string doc;
};

TEST_F(documents, parseForms) {
  auto md = zv({"parse", doc});
  ASSERT_TRUE(md.exitedWith(0)) << md.err;
  EXPECT_THAT(md.out, HasSubstr("Vendor: Acme Corp"));
  EXPECT_THAT(md.out, Not(HasSubstr("\x1b[")));
  EXPECT_THAT(md.err, HasSubstr("✔ parse " + doc + " "));
  EXPECT_THAT(md.err, HasSubstr("jobid://"));

  auto full = zv({"parse", doc, "-o", "json"});
  ASSERT_TRUE(full.exitedWith(0)) << full.err;
  auto v = json::parse(full.out);
  EXPECT_EQ(v["response_type"], "parse");
  EXPECT_TRUE(v["result"]["chunks"].is_array());

  auto payload = zv({"parse", doc, "-o", "payload"});
  ASSERT_TRUE(payload.exitedWith(0)) << payload.err;
  auto chunks = json::parse(payload.out);
  ASSERT_TRUE(chunks.is_array());
  EXPECT_THAT(payload.out, StartsWith("[\n  {\n    \"content\""));

  auto id = zv({"parse", doc, "-o", "id"});
  ASSERT_TRUE(id.exitedWith(0)) << id.err;
  EXPECT_THAT(id.out, StartsWith("jobid://"));
  EXPECT_EQ(id.out.back(), '\n');
}

// Every machine form of every endpoint through a pipe.
TEST_F(documents, everyFormOfEveryEndpoint) {
  struct command {
    std::vector<std::string> args;
  } commands[] = {
      {{"parse", doc}},
      {{"extract", doc, "-f", "vendor"}},
      {{"split", doc, "-C", "invoice=vendor total"}},
      {{"classify", doc, "-C", "invoice=vendor", "-C", "letter=dear"}},
      {{"edit", doc, "-i", "x"}},
  };
  for (const auto& c : commands) {
    for (std::string format : {"auto", "pretty", "md", "json", "payload", "id"}) {
      auto args = c.args;
      args.insert(args.end(), {"-o", format});
      auto r = zv(args);
      SCOPED_TRACE(c.args[0] + " -o " + format);
      ASSERT_TRUE(r.exitedWith(0)) << r.err;
      ASSERT_FALSE(r.out.empty());
      EXPECT_EQ(r.out.back(), '\n');
      EXPECT_THAT(r.out, Not(HasSubstr("\x1b[")));
      if (format == "id") {
        EXPECT_THAT(r.out, StartsWith("jobid://"));
      } else if (format == "json") {
        EXPECT_TRUE(json::parse(r.out).contains("response_type") || json::parse(r.out).contains("document_url"));
      } else if (format == "payload") {
        EXPECT_FALSE(json::parse(r.out, nullptr, false).is_discarded());
      }
    }
  }
}

TEST_F(documents, asyncPrintsTheHandleAndChainsIntoJob) {
  auto a = zv({"parse", doc, "--async", "-o", "json"});
  ASSERT_TRUE(a.exitedWith(0)) << a.err;
  EXPECT_THAT(a.out, StartsWith("jobid://"));
  EXPECT_THAT(a.err, Not(HasSubstr("✔")));
  EXPECT_EQ(emu->requestsTo("/parse_async", "POST").size(), 1u);

  auto j = zv({"job", "-", "--wait"}, {}, a.out);
  ASSERT_TRUE(j.exitedWith(0)) << j.err;
  EXPECT_THAT(j.out, HasSubstr("Vendor: Acme Corp"));
}

TEST_F(documents, extractSplitClassifyEditThroughAPipe) {
  auto ex = zv({"extract", doc, "-f", "vendor,total:number"});
  ASSERT_TRUE(ex.exitedWith(0)) << ex.err;
  EXPECT_EQ(json::parse(ex.out), json::parse(R"({"vendor":"Acme Corp","total":1234.5})"));
  EXPECT_THAT(ex.err, Not(HasSubstr("confidence:")));

  auto sp = zv({"split", doc, "-C", "invoice=vendor total invoice", "-o", "md"});
  ASSERT_TRUE(sp.exitedWith(0)) << sp.err;
  EXPECT_THAT(sp.out, StartsWith("invoice\t1\t"));
  auto spAuto = zv({"split", doc, "-C", "invoice=vendor total invoice"});
  ASSERT_TRUE(spAuto.exitedWith(0)) << spAuto.err;
  EXPECT_TRUE(json::parse(spAuto.out).contains("splits"));

  auto cl = zv({"classify", doc, "-C", "invoice=vendor;total", "-C", "letter=dear;sincerely"});
  ASSERT_TRUE(cl.exitedWith(0)) << cl.err;
  EXPECT_EQ(cl.out, "invoice\n");

  auto ed = zv({"edit", doc, "-i", "make the total bold"});
  ASSERT_TRUE(ed.exitedWith(0)) << ed.err;
  EXPECT_THAT(ed.out, StartsWith("http://"));
  auto edPayload = zv({"edit", doc, "-i", "x", "-o", "payload"});
  ASSERT_TRUE(edPayload.exitedWith(0)) << edPayload.err;
  EXPECT_THAT(edPayload.out, StartsWith("{\n  \"document_url\": \"http"));
  EXPECT_THAT(edPayload.out, HasSubstr("\"job_id\""));
}

TEST_F(documents, terminalFormsAndSpinner) {
  auto ex = zvPty({"extract", doc, "-f", "vendor", "--color", "always"});
  ASSERT_TRUE(ex.exitedWith(0)) << ex.tty;
  EXPECT_THAT(ex.tty, HasSubstr("confidence: "));
  EXPECT_THAT(ex.tty, HasSubstr("\x1b[36m\"vendor\"\x1b[0m"));
  EXPECT_THAT(ex.tty, HasSubstr("\r\x1b[2K"));  // the spinner erases its line

  auto cl = zvPty({"classify", doc, "-C", "invoice=vendor;total", "-C", "letter=dear"});
  ASSERT_TRUE(cl.exitedWith(0)) << cl.tty;
  EXPECT_THAT(cl.tty, HasSubstr("\x1b[1m\x1b[32minvoice\x1b[0m\x1b[0m"));

  auto ed = zvPty({"edit", doc, "-i", "x"});
  ASSERT_TRUE(ed.exitedWith(0)) << ed.tty;
  EXPECT_THAT(ed.tty, HasSubstr("edited document (presigned, expires):"));
  EXPECT_THAT(ed.tty, HasSubstr("tip: --save out.pdf downloads it for you"));

  // Piped data beside a terminal: no colour on the data, spinner on the terminal.
  auto piped = zvPty({"parse", doc}, true);
  ASSERT_TRUE(piped.exitedWith(0)) << piped.tty;
  EXPECT_THAT(piped.out, HasSubstr("Vendor: Acme Corp"));
  EXPECT_THAT(piped.out, Not(HasSubstr("\x1b[")));
  EXPECT_THAT(piped.tty, HasSubstr("✔"));
}

TEST_F(documents, aLongLabelInANarrowTerminalLeavesNoWrappedCopies) {
  std::string label = "a-directory-with-a-long-name/and-a-file-whose-name-goes-on.txt";
  dir.write(label, invoiceText);
  ASSERT_TRUE(emu->setLatency("parse", 700));  // several spinner frames
  ptyOptions o;
  o.cols = 40;
  o.pipeStdout = true;
  auto r = runPty(here({"parse", label}, {}, o));
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  auto rows = screenRows(r.tty, 40);
  // What stays on the screen is the success line (wrapped, as any printed
  // line may be) and no copy of a spinner frame.
  ASSERT_FALSE(rows.empty()) << r.tty;
  EXPECT_THAT(rows.front(), StartsWith("✔ parse a-directory"));
  for (const auto& row : rows)
    for (const char* frame : {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"})
      EXPECT_THAT(row, Not(HasSubstr(frame))) << r.tty;
  EXPECT_THAT(r.tty, HasSubstr("…"));  // the frames were cut
}

TEST_F(documents, saveWritesFilesWhole) {
  auto ex = zv({"extract", doc, "-f", "vendor", "--save", "out/x.json"});
  ASSERT_TRUE(ex.exitedWith(0)) << ex.err;
  EXPECT_EQ(ex.out, "");
  EXPECT_THAT(ex.err, HasSubstr("wrote out/x.json"));
  std::ifstream f(dir.path() / "out/x.json");
  std::string saved((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(json::parse(saved), json::parse(R"({"vendor":"Acme Corp"})"));

  auto pdf = zv({"edit", doc, "-i", "x", "-o", "json", "--save", "edited.txt"});
  ASSERT_TRUE(pdf.exitedWith(0)) << pdf.err;
  EXPECT_TRUE(fs::exists(dir.path() / "edited.txt"));
  EXPECT_EQ(pdf.out, "");

  // A failed download leaves the user's existing file untouched.
  dir.write("keep.txt", "precious");
  ASSERT_TRUE(emu->scriptReply({{"method", "GET"}, {"path", "/_storage/*"}, {"status", 500}, {"body", "no"}}));
  auto bad = zv({"edit", doc, "-i", "x", "--save", "keep.txt"});
  EXPECT_TRUE(bad.exitedWith(1));
  EXPECT_THAT(bad.err, HasSubstr("✖ download: HTTP 500"));
  std::ifstream k(dir.path() / "keep.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(k)), {}), "precious");
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".tmp")));
}

TEST_F(documents, retriesAndServiceErrors) {
  ASSERT_TRUE(emu->scriptReply({{"method", "POST"}, {"path", "/parse"}, {"status", 503}, {"json", {{"detail", "busy"}}}}));
  auto retried = zv({"parse", doc});
  ASSERT_TRUE(retried.exitedWith(0)) << retried.err;
  EXPECT_EQ(emu->requestsTo("/parse", "POST").size(), 2u);

  auto unauth = zv({"parse", doc}, {{"ZELVORA_API_KEY", "wrong"}});
  EXPECT_TRUE(unauth.exitedWith(1));
  EXPECT_EQ(unauth.out, "");
  EXPECT_THAT(unauth.err, HasSubstr("\n✖ POST /upload → 401\n"));
  EXPECT_THAT(unauth.err, HasSubstr("\n  run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key\n"));

  // Unknown fields are refused offline; with --force the service's 422 list shows.
  auto offline = zv({"parse", doc, "--set", "settings.bogus=1"});
  EXPECT_TRUE(offline.exitedWith(1));
  EXPECT_TRUE(emu->requestsTo("/parse", "POST").size() == 2u);
  auto forced = zv({"parse", doc, "--set", "settings.bogus=1", "--force"});
  EXPECT_TRUE(forced.exitedWith(1));
  EXPECT_THAT(forced.err, HasSubstr("\n✖ POST /parse → 422\n"));
  EXPECT_THAT(forced.err, HasSubstr("\n  settings.bogus: "));
  EXPECT_THAT(forced.err, HasSubstr("\n  check field names with 'zelvora schema <command> <word>'\n"));
  EXPECT_THAT(forced.err, Not(HasSubstr(doc + ":")));  // the input label is not shown
}

TEST_F(documents, jobsThatFailOrOutliveTheTimeout) {
  ASSERT_TRUE(emu->scriptJob({{"op", "parse"}, {"ticket", true}, {"polls", 1},
                              {"error", {{"name", "ParseError"}, {"message", "bad scan"}}}}));
  auto failed = zv({"parse", doc});
  EXPECT_TRUE(failed.exitedWith(1));
  EXPECT_THAT(failed.err, HasSubstr("✖ " + doc + ": job "));
  EXPECT_THAT(failed.err, HasSubstr(": ParseError: bad scan\n"));

  ASSERT_TRUE(emu->scriptJob({{"op", "parse"}, {"ticket", true}, {"polls", 1000}}));
  auto slow = zv({"parse", doc, "--timeout", "1s"});
  EXPECT_TRUE(slow.exitedWith(1));
  EXPECT_THAT(slow.err, HasSubstr(": still running as jobid://"));
  EXPECT_THAT(slow.err, HasSubstr(". Fetch it later with 'zelvora job "));
}

TEST_F(documents, urlResultsAreInlined) {
  ASSERT_TRUE(emu->scriptJob({{"op", "extract"}, {"url_result", true}}));
  auto ex = zv({"extract", doc, "-f", "vendor", "-v"});
  ASSERT_TRUE(ex.exitedWith(0)) << ex.err;
  EXPECT_EQ(json::parse(ex.out), json::parse(R"({"vendor":"Acme Corp"})"));
  EXPECT_THAT(ex.err, HasSubstr("result came back as a URL, downloading it"));

  // The link is fetched plainly (no key, no identification) over the run's
  // one connection pool, so it reuses the connection the API calls opened.
  auto api = emu->requestsTo("/extract", "POST");
  ASSERT_EQ(api.size(), 1u);
  int downloads = 0;
  for (const auto& q : emu->requests()) {
    if (q.path.rfind("/_storage/", 0) != 0) continue;
    downloads++;
    EXPECT_EQ(q.header("authorization"), "") << q.path;
    for (const auto& [k, v] : q.headers) EXPECT_THAT(k, Not(StartsWith("x-zelvora-"))) << k;
    EXPECT_EQ(q.remotePort, api[0].remotePort) << q.path;
  }
  EXPECT_GE(downloads, 1);
}

TEST_F(documents, interruptDuringAWaitLeavesNoFile) {
  ASSERT_TRUE(emu->scriptJob({{"op", "parse"}, {"ticket", true}, {"polls", 1000}}));
  runOptions o;
  o.args = {"parse", doc, "--save", "out.md"};
  o.env = emu->env();
  o.cwd = dir.str();
  o.signalWhen = "waiting on";
  auto r = run(o);
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_LT(r.exitAfterSignal, std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir.path() / "out.md"));
  // The job keeps running on the service; the report says how to reach it.
  // (The interrupt may come before the first poll, so the id is read from
  // the report; the job --wait below polls it on the emulator.)
  std::string id;
  std::smatch m;
  static const std::regex named("job ([0-9a-f-]{36}) keeps running");
  if (std::regex_search(r.err, m, named)) id = m[1];
  ASSERT_FALSE(id.empty()) << r.err;
  EXPECT_THAT(r.err, HasSubstr("✖ interrupted\n  job " + id +
                               " keeps running on the service. Fetch it later with 'zelvora job " + id +
                               " --wait' or stop it with 'zelvora cancel " + id + "'\n"));

  // The same for zelvora job --wait.
  o.args = {"job", id, "--wait"};
  r = run(o);
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_THAT(r.err, HasSubstr("✖ interrupted\n  job " + id + " keeps running on the service."));
}

TEST_F(documents, dryRunNeedsNoKey) {
  auto r = zv({"extract", "inv.txt", "-f", "a", "--dry-run"}, {{"ZELVORA_API_KEY", ""}});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  auto body = json::parse(r.out);
  EXPECT_EQ(body["input"], "zelvora://<upload of inv.txt>");
  EXPECT_TRUE(emu->requests().empty() || emu->requestsTo("/upload").empty());

  auto nokey = zv({"parse", "inv.txt"}, {{"ZELVORA_API_KEY", ""}});
  EXPECT_TRUE(nokey.exitedWith(1));
  EXPECT_EQ(nokey.err, "✖ no API key. Run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key\n");
}

TEST_F(documents, identificationHeaders) {
  auto r = zv({"parse", doc});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  std::set<std::string> sessions;
  for (const auto& q : emu->requests()) {
    EXPECT_EQ(q.header("x-zelvora-command"), "parse");
    EXPECT_EQ(q.header("x-zelvora-env"), "pipe");
    EXPECT_EQ(q.header("x-zelvora-client"), "zelvora-cli");
    EXPECT_EQ(q.header("x-zelvora-client-version"), "0.2.0");
    sessions.insert(q.header("x-zelvora-session-id"));
  }
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->size(), 16u);

  ASSERT_TRUE(emu->reset());
  auto dnt = zv({"parse", doc}, {{"DO_NOT_TRACK", "1"}});
  ASSERT_TRUE(dnt.exitedWith(0)) << dnt.err;
  for (const auto& q : emu->requests())
    for (const auto& [k, v] : q.headers) EXPECT_THAT(k, Not(StartsWith("x-zelvora-"))) << k;
}

TEST_F(documents, uploadAndStdinInputs) {
  auto up = zv({"upload", doc, "https://example.com/a.pdf", "-o", "json"});
  ASSERT_TRUE(up.exitedWith(0)) << up.err;
  auto lines = up.out;
  EXPECT_THAT(lines, StartsWith("{\"file_id\":\"zelvora://"));
  EXPECT_THAT(lines, HasSubstr("{\"file_id\":\"https://example.com/a.pdf\",\"input\":\"https://example.com/a.pdf\"}\n"));

  auto handle = zv({"upload", doc});
  ASSERT_TRUE(handle.exitedWith(0)) << handle.err;
  auto viaStdin = zv({"parse", "-"}, {}, handle.out);
  ASSERT_TRUE(viaStdin.exitedWith(0)) << viaStdin.err;
  EXPECT_THAT(viaStdin.out, HasSubstr("Vendor: Acme Corp"));
  EXPECT_THAT(viaStdin.err, HasSubstr("✔ parse stdin "));
}

}  // namespace
