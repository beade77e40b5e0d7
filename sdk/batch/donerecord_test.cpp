#include "batch/donerecord.h"
#include "batch/donerule.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/digest.h"
#include "tempfiles.h"

using namespace zelvora;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

DoneRecord& openIn(const tempDir& d, std::unique_ptr<DoneRecord>& keep) {
  auto r = DoneRecord::open((d.path / "out").string(), true);
  EXPECT_TRUE(r) << r.error().message();
  keep = std::move(*r);
  return *keep;
}

// The files under dir, folders with a slash, sorted.
std::vector<std::string> filesUnder(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (auto& f : std::filesystem::directory_iterator(dir))
    files.push_back(f.path().filename().string() + (f.is_directory() ? "/" : ""));
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> journalNames(const tempDir& d) {
  std::vector<std::string> names;
  for (const auto& f : filesUnder(d.path / "out" / doneDirName / "Journal")) {
    EXPECT_TRUE(f.ends_with(".jsonl")) << f;  // no temporary file left
    names.push_back(f);
  }
  return names;
}

std::string nameOf(DoneRecord& r, const std::string& label, bool reserve = true) {
  auto c = r.claimName(label, "a", ".parse.md", reserve);
  EXPECT_TRUE(c) << c.error().message();
  return c ? c->name : "";
}

// The first label to claim a name keeps it for good: later runs, in any
// order and with other inputs around, give every label the same name.
TEST(doneRecordTest, namesBelongToTheirFirstClaimant) {
  tempDir d;
  std::unique_ptr<DoneRecord> keep;
  DoneRecord& r = openIn(d, keep);
  EXPECT_FALSE(DoneRecord::existsIn((d.path / "elsewhere").string()));
  EXPECT_TRUE(DoneRecord::existsIn((d.path / "out").string()));
  EXPECT_EQ(nameOf(r, "x/a.pdf"), "a.parse.md");
  EXPECT_EQ(nameOf(r, "y/a.pdf"), "a-2.parse.md");
  EXPECT_EQ(nameOf(r, "x/a.pdf"), "a.parse.md");

  std::unique_ptr<DoneRecord> later;
  DoneRecord& again = openIn(d, later);
  EXPECT_EQ(nameOf(again, "z/a.pdf"), "a-3.parse.md");
  EXPECT_EQ(nameOf(again, "y/a.pdf"), "a-2.parse.md");
  EXPECT_EQ(nameOf(again, "x/a.pdf"), "a.parse.md");
  // Only looking: the next free name, nothing claimed.
  EXPECT_EQ(nameOf(again, "w/a.pdf", false), "a-4.parse.md");
  EXPECT_EQ(nameOf(again, "v/a.pdf"), "a-4.parse.md");
}

// A name an earlier run gave by another label of the same input (the
// alias) stays with it; an alias is no one else's key.
TEST(doneRecordTest, aNameHeldByTheAliasIsTheLabels) {
  tempDir d;
  std::unique_ptr<DoneRecord> keep;
  DoneRecord& r = openIn(d, keep);
  EXPECT_EQ(nameOf(r, "in/a.pdf"), "a.parse.md");
  auto c = r.claimName("../in/a.pdf", "a", ".parse.md", true, "in/a.pdf");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "a.parse.md");
  EXPECT_EQ(nameOf(r, "../other/a.pdf"), "a-2.parse.md");
}

// What the run writes into the record is tried before it is opened: a
// journal folder that cannot be made fails the open.
TEST(doneRecordTest, aJournalFolderThatCannotBeWrittenFailsTheOpen) {
  tempDir d;
  std::filesystem::create_directories(d.path / "out" / doneDirName);
  std::ofstream(d.path / "out" / doneDirName / "Journal") << "not a folder";
  auto r = DoneRecord::open((d.path / "out").string(), true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("Journal"));
}

TEST(doneRecordTest, namesThatDifferInCaseAreOneName) {
  tempDir d;
  std::unique_ptr<DoneRecord> keep;
  DoneRecord& r = openIn(d, keep);
  auto upper = r.claimName("A.pdf", "A", ".parse.md");
  auto lower = r.claimName("a.pdf", "a", ".parse.md");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(upper->name, "A.parse.md");
  EXPECT_EQ(lower->name, "a-2.parse.md");
  EXPECT_EQ(r.claimName("A.pdf", "A", ".parse.md")->name, "A.parse.md");
  // The same once the name is finished and its entry is in a journal.
  DoneEntry e;
  e.input = "A.pdf";
  e.output = "A.parse.md";
  e.content.digest = "c";
  ASSERT_TRUE(r.write(e));
  std::unique_ptr<DoneRecord> later;
  DoneRecord& again = openIn(d, later);
  EXPECT_EQ(again.claimName("a.pdf", "a", ".parse.md")->name, "a-2.parse.md");
  auto a = again.claimName("A.pdf", "a", ".parse.md");
  ASSERT_TRUE(a && a->entry);
  EXPECT_EQ(a->name, "A.parse.md");
}

// Shards on other machines claim in the same folder at the same time.
TEST(doneRecordTest, concurrentClaimsNeverShareAName) {
  tempDir d;
  std::unique_ptr<DoneRecord> keep;
  openIn(d, keep);
  std::mutex mu;
  std::multiset<std::string> names;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      auto mine = DoneRecord::open((d.path / "out").string(), true);
      ASSERT_TRUE(mine);
      for (int i = 0; i < 5; ++i) {
        auto c = (*mine)->claimName("d" + std::to_string(t) + "/" + std::to_string(i) + "/a.pdf", "a", ".parse.md");
        ASSERT_TRUE(c) << c.error().message();
        std::lock_guard l(mu);
        names.insert(c->name);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 40u);
}

TEST(doneRecordTest, aWrittenEntryComesBackWithItsName) {
  tempDir d;
  std::unique_ptr<DoneRecord> keep;
  DoneRecord& r = openIn(d, keep);
  auto c = r.claimName("in/a.pdf", "a", ".extract.json");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->entry);  // claimed, never finished
  DoneEntry e;
  e.input = "in/a.pdf";
  e.output = c->name;
  e.content = {"abc", 12, 345};
  e.body = "def";
  e.form = "payload";
  e.jobID = "job-1";
  e.pages = 3;
  e.credits = 1.5;
  ASSERT_TRUE(r.write(e));
  // The record this run read is what it decides by; a later run finds the
  // entry in the journal.
  EXPECT_FALSE(r.claimName("in/a.pdf", "a", ".extract.json")->entry);
  std::unique_ptr<DoneRecord> later;
  auto back = openIn(d, later).claimName("in/a.pdf", "a", ".extract.json");
  ASSERT_TRUE(back && back->entry);
  EXPECT_EQ(back->name, "a.extract.json");
  EXPECT_EQ(back->entry->content.digest, "abc");
  EXPECT_EQ(back->entry->content.size, 12);
  EXPECT_EQ(back->entry->content.mtimeNs, 345);
  EXPECT_EQ(back->entry->body, "def");
  EXPECT_EQ(back->entry->form, "payload");
  EXPECT_EQ(back->entry->jobID, "job-1");
  EXPECT_EQ(back->entry->pages, 3);
  EXPECT_EQ(back->entry->credits, 1.5);
  // Nothing but the name, one journal and the (empty) folder of taken
  // inputs is left: no temporary files, the write probes' included.
  EXPECT_THAT(filesUnder(d.path / "out" / doneDirName), ElementsAre("Journal/", "Taken/", "a.extract.json"));
  EXPECT_EQ(journalNames(d).size(), 1u);
}

DoneEntry finished(const std::string& label, const std::string& name, const std::string& job) {
  DoneEntry e;
  e.input = label;
  e.output = name;
  e.content = {"c", 1, 2};
  e.body = "b";
  e.form = "md";
  e.jobID = job;
  return e;
}

// Claims label's name (stem.parse.md or the next free one) and records it
// finished by job.
void claimAndFinish(DoneRecord& r, const std::string& label, const std::string& stem, const std::string& job) {
  auto c = r.claimName(label, stem, ".parse.md");
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(r.write(finished(label, c->name, job)));
}

std::string jobOf(const tempDir& d, const std::string& label, const std::string& stem = "a") {
  std::unique_ptr<DoneRecord> keep;
  auto c = openIn(d, keep).claimName(label, stem, ".parse.md", false);
  return c && c->entry ? c->entry->jobID : "";
}

// Every run that finishes something writes a journal of its own; the
// newest entry for a name holds whichever journal it is in, and journals
// whose writers are gone are merged when they grow many. One still being
// written is left alone.
TEST(doneRecordTest, theNewestEntryHoldsAndIdleJournalsAreMerged) {
  tempDir d;
  std::unique_ptr<DoneRecord> liveKeep;
  DoneRecord& live = openIn(d, liveKeep);
  ASSERT_NO_FATAL_FAILURE(claimAndFinish(live, "x.pdf", "x", "live-1"));
  {
    std::unique_ptr<DoneRecord> keep;
    DoneRecord& r = openIn(d, keep);
    ASSERT_TRUE(r.claimName("a.pdf", "a", ".parse.md"));
    ASSERT_TRUE(r.claimName("b.pdf", "a", ".parse.md"));
  }
  for (int run = 1; run <= 12; ++run) {
    std::unique_ptr<DoneRecord> keep;
    DoneRecord& r = openIn(d, keep);
    ASSERT_TRUE(r.write(finished("a.pdf", "a.parse.md", "run-" + std::to_string(run))));
    if (run == 1) {
      ASSERT_TRUE(r.write(finished("b.pdf", "a-2.parse.md", "only")));
    }
    EXPECT_EQ(jobOf(d, "a.pdf"), "run-" + std::to_string(run));
  }
  EXPECT_LE(journalNames(d).size(), 9u);  // merged at least once
  EXPECT_EQ(jobOf(d, "b.pdf"), "only");
  EXPECT_EQ(jobOf(d, "x.pdf", "x"), "live-1");
  // The live writer goes on in its own journal, which is still there.
  ASSERT_TRUE(live.write(finished("x.pdf", "x.parse.md", "live-2")));
  EXPECT_EQ(jobOf(d, "x.pdf", "x"), "live-2");
  EXPECT_EQ(jobOf(d, "a.pdf"), "run-12");
}

// Shards that finish their inputs run after run, each opening the record
// while others write and merge: no entry is lost, the newest holds.
TEST(doneRecordTest, concurrentWritersAndMergersLoseNothing) {
  tempDir d;
  constexpr int shards = 6, names = 4, runs = 5;
  for (int run = 1; run <= runs; ++run) {
    std::vector<std::thread> ts;
    for (int t = 0; t < shards; ++t) {
      ts.emplace_back([&, t] {
        auto r = DoneRecord::open((d.path / "out").string(), true);
        ASSERT_TRUE(r);
        for (int i = 0; i < names; ++i) {
          std::string label = "s" + std::to_string(t) + "/" + std::to_string(i) + ".pdf";
          ASSERT_NO_FATAL_FAILURE(
              claimAndFinish(**r, label, "s" + std::to_string(t) + "-" + std::to_string(i), "run-" + std::to_string(run)));
        }
      });
    }
    for (auto& t : ts) t.join();
  }
  std::unique_ptr<DoneRecord> keep;
  DoneRecord& r = openIn(d, keep);
  for (int t = 0; t < shards; ++t) {
    for (int i = 0; i < names; ++i) {
      std::string label = "s" + std::to_string(t) + "/" + std::to_string(i) + ".pdf";
      auto c = r.claimName(label, "s" + std::to_string(t) + "-" + std::to_string(i), ".parse.md", false);
      ASSERT_TRUE(c && c->entry) << label;
      EXPECT_EQ(c->entry->jobID, "run-" + std::to_string(runs)) << label;
    }
  }
  EXPECT_LE(journalNames(d).size(), 9u + shards);
}

// A journal that vanishes between the listing and its opening was merged
// away by another run, and the folder is listed again. One that vanishes
// at every listing (a link to nothing stands in for a folder that keeps
// changing) ends in an error, never in a record read in part.
TEST(doneRecordTest, journalsThatKeepVanishingEndInAnErrorNotAPartialRecord) {
  tempDir d;
  constexpr int runs = 4, names = 6;
  auto label = [](int run, int i) { return "r" + std::to_string(run) + "/" + std::to_string(i) + ".pdf"; };
  auto stem = [](int run, int i) { return "r" + std::to_string(run) + "-" + std::to_string(i); };
  for (int run = 0; run < runs; ++run) {
    std::unique_ptr<DoneRecord> keep;
    DoneRecord& r = openIn(d, keep);
    for (int i = 0; i < names; ++i) ASSERT_NO_FATAL_FAILURE(claimAndFinish(r, label(run, i), stem(run, i), "j"));
  }
  ASSERT_EQ(journalNames(d).size(), static_cast<std::size_t>(runs));
  const auto gone = d.path / "out" / doneDirName / "Journal" / "zz-merged-away.jsonl";
  std::filesystem::create_symlink(d.path / "nowhere", gone);
  auto r = DoneRecord::open((d.path / "out").string(), false);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr((d.path / "out" / doneDirName / "Journal").string()));

  std::filesystem::remove(gone);
  for (int run = 0; run < runs; ++run)
    for (int i = 0; i < names; ++i) EXPECT_EQ(jobOf(d, label(run, i), stem(run, i)), "j") << label(run, i);
}

// A line cut short (a crash while writing it) or one that is not a record
// does not count; the lines before it do.
TEST(doneRecordTest, aCutOrBrokenJournalLineIsPassedOver) {
  tempDir d;
  {
    std::unique_ptr<DoneRecord> keep;
    DoneRecord& r = openIn(d, keep);
    ASSERT_NO_FATAL_FAILURE(claimAndFinish(r, "a.pdf", "a", "first"));
  }
  auto names = journalNames(d);
  ASSERT_EQ(names.size(), 1u);
  auto journal = d.path / "out" / doneDirName / "Journal" / names[0];
  std::ofstream(journal, std::ios::app) << "not a record\n"
                                        << R"({"output":"a.parse.md","seq":9,"input":"a.pdf","content":"c","job_id":"cut)";
  EXPECT_EQ(jobOf(d, "a.pdf"), "first");
  // A whole line that names the input but is broken after its name: the
  // input is done again under the name it has.
  std::ofstream(journal, std::ios::app) << "\n" << R"({"output":"a.parse.md","seq":10,"input":"a.pdf",broken})" << "\n";
  std::unique_ptr<DoneRecord> keep;
  auto c = openIn(d, keep).claimName("a.pdf", "a", ".parse.md");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "a.parse.md");
  EXPECT_FALSE(c->entry);
}

// Labels and names are bytes, not always UTF-8: each keeps its name and
// its entry from run to run, in its name's file and in the journal alike,
// and is never taken for another that differs in invalid bytes only, or
// for the text U+FFFD.
TEST(doneRecordTest, labelsAndNamesThatAreNotUTF8KeepTheirNames) {
  struct row {
    std::string label, stem;
    bool finish;  // recorded finished, or only claimed
  };
  const std::vector<row> rows = {
      {"x/a\xff.pdf", "a", true},
      {"x/a\xfe.pdf", "a", false},
      {"x/a\xef\xbf\xbd.pdf", "a", true},  // U+FFFD itself
      {"x/a\\udcff.pdf", "a", true},       // the text of an escape
      {"x/\xff.pdf", "\xff", true},
      {"x/\xfe.pdf", "\xfe", false},
      {"x/\xed\xa0\x80\xc3.pdf", "\xed\xa0\x80\xc3", true},  // a surrogate's bytes, a cut sequence
      {"x/\xc3.pdf", "\xc3", true},
  };
  tempDir d;
  std::vector<std::string> names;
  {
    std::unique_ptr<DoneRecord> keep;
    DoneRecord& r = openIn(d, keep);
    for (const auto& w : rows) {
      auto c = r.claimName(w.label, w.stem, ".parse.md");
      ASSERT_TRUE(c) << c.error().message();
      names.push_back(c->name);
      if (w.finish) {
        ASSERT_TRUE(r.write(finished(w.label, c->name, "job " + w.label)));
      }
    }
  }
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), rows.size());
  std::unique_ptr<DoneRecord> keep;
  DoneRecord& again = openIn(d, keep);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(rows[i].label));
    auto c = again.claimName(rows[i].label, rows[i].stem, ".parse.md");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->name, names[i]);
    ASSERT_EQ(c->entry.has_value(), rows[i].finish);
    if (c->entry) {
      EXPECT_EQ(c->entry->input, rows[i].label);
      EXPECT_EQ(c->entry->output, names[i]);
      EXPECT_EQ(c->entry->jobID, "job " + rows[i].label);
    }
  }
}

// A journal line says which name it is for in its lead; a line whose whole
// says another name or seq (a key twice) is broken: its input is done
// again under its own name, never written over another name.
TEST(doneRecordTest, aLineWhoseLeadAndWholeDisagreeIsBroken) {
  for (const char* tail : {R"(,"output":"b.parse.md"})", R"(,"seq":1})"}) {
    SCOPED_TRACE(tail);
    tempDir d;
    {
      std::unique_ptr<DoneRecord> keep;
      DoneRecord& r = openIn(d, keep);
      ASSERT_NO_FATAL_FAILURE(claimAndFinish(r, "a.pdf", "a", "first"));
      ASSERT_NO_FATAL_FAILURE(claimAndFinish(r, "b.pdf", "b", "other"));
    }
    auto names = journalNames(d);
    ASSERT_EQ(names.size(), 1u);
    std::ofstream(d.path / "out" / doneDirName / "Journal" / names[0], std::ios::app)
        << R"({"output":"a.parse.md","seq":9,"input":"a.pdf","content":"c","size":1,"mtime_ns":2,"body":"b","form":"md","job_id":"j")"
        << tail << "\n";
    std::unique_ptr<DoneRecord> keep;
    auto c = openIn(d, keep).claimName("a.pdf", "a", ".parse.md", false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "a.parse.md");
    EXPECT_FALSE(c->entry);
    EXPECT_EQ(jobOf(d, "b.pdf", "b"), "other");
  }
}

// A seq beyond what a writer can follow (written by hand, or garbled) makes
// its line none: the input is done again, and its new line holds.
TEST(doneRecordTest, aLineWithASeqNoWriterCanFollowIsNone) {
  for (const char* seq : {"9223372036854775807", "9007199254740992"}) {
    SCOPED_TRACE(seq);
    tempDir d;
    {
      std::unique_ptr<DoneRecord> keep;
      ASSERT_NO_FATAL_FAILURE(claimAndFinish(openIn(d, keep), "a.pdf", "a", "first"));
    }
    auto names = journalNames(d);
    ASSERT_EQ(names.size(), 1u);
    std::ofstream(d.path / "out" / doneDirName / "Journal" / names[0], std::ios::app)
        << R"({"output":"a.parse.md","seq":)" << seq
        << R"(,"input":"a.pdf","content":"c","size":1,"mtime_ns":2,"body":"b","form":"md","job_id":"stale"})" << "\n";
    EXPECT_EQ(jobOf(d, "a.pdf"), "first");
    {
      std::unique_ptr<DoneRecord> keep;
      ASSERT_NO_FATAL_FAILURE(claimAndFinish(openIn(d, keep), "a.pdf", "a", "second"));
    }
    EXPECT_EQ(jobOf(d, "a.pdf"), "second");
  }
}

// Records are read back whatever form their JSON takes: escapes, other
// scripts, members in another order or of other kinds, white space. What is
// not a record of this label leaves the name to someone else.
TEST(doneRecordTest, recordsAreReadInEveryJSONForm) {
  struct row {
    std::string label;
    std::string text;  // the record file's content; empty: not readable as ours
    std::string digest;
    double credits;
  };
  const std::vector<row> rows = {
      {"plain.pdf", R"({"input":"plain.pdf","output":"a.parse.md","content":"c1","size":3,"mtime_ns":7,"body":"b","form":"md","job_id":"j","pages":2,"credits":0.25})" "\n", "c1", 0.25},
      {"q\"uo\\te\u00e9\U0001F600.pdf", R"({"input":"q\"uo\\te\u00e9\ud83d\ude00.pdf","output":"a.parse.md","content":"c2","size":3,"mtime_ns":7,"body":"b","form":"md","job_id":null,"pages":0,"credits":1e-3})", "c2", 0.001},
      {"été.pdf", "{\"input\":\"été.pdf\",\"output\":\"a.parse.md\",\"content\":\"c3\",\"credits\":2}", "c3", 2},
      // U+FFFD, as an earlier version wrote any byte that was not UTF-8.
      {"old\xef\xbf\xbd.pdf", R"({"input":"old\ufffd.pdf","output":"a.parse.md","content":"c9"})", "c9", 0},
      {"spaced.pdf", " {\n \"credits\" : 3 ,\"extra\":{\"nested\":[1,2]}, \"content\":\"c4\",\"input\":\"spaced.pdf\" }\n", "c4", 3},
      {"other.pdf", R"({"input":"someone-else.pdf","output":"a.parse.md","content":"c5"})", "", 0},
      {"broken.pdf", R"({"input":"broken.pdf","content":"c6")", "", 0},
      // A key twice: the last value holds, as in any JSON reader.
      {"twice.pdf", R"({"input":"first.pdf","input":"twice.pdf","output":"a.parse.md","content":"c7","content":"c8","credits":4,"credits":null})", "c8", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    tempDir d;
    std::unique_ptr<DoneRecord> keep;
    DoneRecord& rec = openIn(d, keep);
    std::ofstream(d.path / "out" / doneDirName / "a.parse.md") << r.text;
    auto c = rec.claimName(r.label, "a", ".parse.md", false);
    ASSERT_TRUE(c) << c.error().message();
    if (r.digest.empty()) {
      EXPECT_EQ(c->name, "a-2.parse.md");
      EXPECT_FALSE(c->entry);
      continue;
    }
    EXPECT_EQ(c->name, "a.parse.md");
    ASSERT_TRUE(c->entry);
    EXPECT_EQ(c->entry->input, r.label);
    EXPECT_EQ(c->entry->content.digest, r.digest);
    EXPECT_EQ(c->entry->credits, r.credits);
  }
}

TEST(doneRecordTest, stampsTrustSizeAndTimeOnlyWhenAtRest) {
  tempDir d;
  auto stampOf = [](const std::string& label, const std::string& handle, const ContentStamp* known,
                    const std::string* bytes = nullptr) {
    Document doc;
    doc.Label = label;
    doc.Handle = handle;
    if (bytes) doc.Bytes = std::make_shared<const std::string>(*bytes);
    return zelvora::stampOf(localDisk(), systemClock(), doc, known);
  };
  std::string f = d.file("a.txt", "first");
  // A file changed just now: its stamp must not vouch for it later.
  auto fresh = stampOf(f, "", nullptr);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->digest, sha256Hex("first"));
  EXPECT_EQ(fresh->size, 5);
  EXPECT_EQ(fresh->mtimeNs, 0);

  // An old file: size and time are kept, and a known stamp with the same
  // size and time is trusted without reading the file.
  struct timespec old[2] = {{1000000000, 5}, {1000000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), old, 0), 0);
  auto atRest = stampOf(f, "", nullptr);
  ASSERT_TRUE(atRest);
  EXPECT_EQ(atRest->mtimeNs, 1000000000LL * 1000000000 + 5);
  ContentStamp known = *atRest;
  known.digest = "from the record";
  EXPECT_EQ(stampOf(f, "", &known)->digest, "from the record");
  // Same size, other time: read again.
  known.mtimeNs += 1;
  EXPECT_EQ(stampOf(f, "", &known)->digest, sha256Hex("first"));

  // A remote input is its handle.
  std::string bytes = "%PDF-1.7 from standard input";
  EXPECT_EQ(stampOf("stdin", "", nullptr, &bytes)->digest, sha256Hex(bytes));  // no file named stdin is read
  auto remote = stampOf("jobid://x", "jobid://x", nullptr);
  EXPECT_EQ(remote->digest, sha256Hex("jobid://x"));
  EXPECT_EQ(remote->size, -1);
  EXPECT_FALSE(stampOf((d.path / "gone").string(), "", nullptr));
}

}  // namespace

