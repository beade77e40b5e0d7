#include "batch/donerule.h"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

// A --skip-done run passes over a refused input only while its document
// and request are the ones refused, and never when asked to redo failures.
TEST(doneRuleTest, aRefusalIsPassedOverOnlyUnchanged) {
  DoneEntry refused;
  refused.input = "a.pdf";
  refused.output = "a.parse.md";
  refused.content = {"doc", 10, 20};
  refused.body = "req";
  refused.form = "md";
  refused.refused = true;
  DoneEntry finished = refused;
  finished.refused = false;
  DoneEntry started = refused;
  started.refused = false;
  started.started = true;

  struct row {
    std::string name;
    const DoneEntry& known;
    std::string digest, request;
    bool redoFailed;
    bool passedOver;
  };
  const std::vector<row> rows = {
      {"same document and request", refused, "doc", "req", false, true},
      {"changed document", refused, "doc2", "req", false, false},
      {"changed request", refused, "doc", "req2", false, false},
      {"--redo-failed", refused, "doc", "req", true, false},
      // Entries of earlier builds, and of other states: never a refusal.
      {"finished entry", finished, "doc", "req", false, false},
      {"started job", started, "doc", "req", false, false},
  };
  for (const auto& r : rows) {
    ContentStamp now{r.digest, 10, 20};
    EXPECT_EQ(refusedAgain(r.known, now, r.request, r.redoFailed), r.passedOver) << r.name;
    // A refusal is never done.
    if (r.known.refused) {
      EXPECT_FALSE(isDone(r.known, now, r.request, "md", 5)) << r.name;
    }
  }
}

}  // namespace
}  // namespace zelvora
