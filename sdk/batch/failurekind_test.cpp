#include "batch/failurekind.h"

#include <gtest/gtest.h>

#include "zelvora/documents.h"
#include "zelvora/errors.h"
#include "zelvora/http.h"

namespace zelvora {
namespace {

Error answer(int status) { return makeError(newAPIError("POST", "/parse", status, Header{}, R"({"detail":"no"})")); }

Error connection() {
  APIConnectionError e;
  e.Method = "POST";
  e.Path = "/parse";
  e.Err = Error("connection refused", std::make_shared<const TransportError>());
  return makeError(e);
}

// Each error a batch input can end with, as wrapped on its way up, and the
// kind a re-run goes by.
TEST(failureKindTest, eachErrorHasTheKindARerunGoesBy) {
  struct row {
    std::string name;
    Error err;
    FailureKind kind;
  };
  const std::vector<row> rows = {
      {"400", Error::wrap("a.pdf", answer(400)), FailureKind::Refused},
      {"422", Error::wrap("a.pdf", answer(422)), FailureKind::Refused},
      {"404", answer(404), FailureKind::Refused},
      {"413", answer(413), FailureKind::Refused},
      {"401", Error::wrap("a.pdf", answer(401)), FailureKind::Key},
      {"403", answer(403), FailureKind::Key},
      {"429 past the limit", answer(429), FailureKind::Transient},
      {"408", answer(408), FailureKind::Transient},
      {"500", answer(500), FailureKind::Transient},
      {"503", answer(503), FailureKind::Transient},
      {"connection", Error::wrap("a.pdf", connection()), FailureKind::Transient},
      {"time-out", Error("t", std::make_shared<const APITimeoutError>()), FailureKind::Transient},
      {"wait limit", Error("a.pdf: still running as jobid://j", std::make_shared<const DeadlineExceeded>()),
       FailureKind::Transient},
      {"failed job", Error("a.pdf: job j: boom", std::make_shared<const JobFailed>()), FailureKind::Transient},
      // A poll of a started job that was refused is no refusal of the
      // document: the re-run fetches the job.
      {"poll 404", Error("poll", std::make_shared<const JobPollFailed>(), answer(404)), FailureKind::Transient},
      {"poll 401", Error("poll", std::make_shared<const JobPollFailed>(), answer(401)), FailureKind::Key},
      {"cancelled", Error::wrap("a.pdf", canceledError()), FailureKind::Interrupted},
      {"unreadable file", Error("open a.pdf: permission denied"), FailureKind::Input},
      {"empty upload", Error::wrap("a.pdf", ErrUploadEmpty()), FailureKind::Input},
  };
  for (const auto& r : rows) EXPECT_EQ(failureKindFor(r.err), r.kind) << r.name;

  // The batch knows why its work was cancelled.
  EXPECT_EQ(failureKindFor(canceledError(), true, false), FailureKind::Interrupted);
  EXPECT_EQ(failureKindFor(canceledError(), false, true), FailureKind::NotAttempted);
}

}  // namespace
}  // namespace zelvora
