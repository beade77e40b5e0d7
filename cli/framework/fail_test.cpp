#include "framework/fail.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/ui.h"

namespace {

using zelvora::APIError;
using zelvora::StringOrInt;
using zelvora::ValidationError;

StringOrInt s(std::string v) { return StringOrInt{std::move(v), std::nullopt, std::nullopt}; }
StringOrInt n(std::int64_t v) { return StringOrInt{std::nullopt, v, std::nullopt}; }

zelvora::Error apiErr(APIError e) {
  return zelvora::Error("zelvora: " + e.Method + " " + e.Path, std::make_shared<APIError>(std::move(e)));
}

APIError reply(std::string method, std::string path, int status) {
  APIError e;
  e.Method = std::move(method);
  e.Path = std::move(path);
  e.StatusCode = status;
  return e;
}

class failTextTest : public ::testing::Test {
 protected:
  // Plain unless a test turns colour on; the terminal comes back afterwards.
  scopedStreams streams_{terminal{}};
};

TEST_F(failTextTest, plainMessage) {
  auto e = zelvora::Error::wrap("a.pdf", zelvora::Error("open a.pdf: no such file"));
  EXPECT_EQ(failText(e), "✖ a.pdf: open a.pdf: no such file\n");
}

TEST_F(failTextTest, cancellationAnywhereIsInterrupted) {
  auto e = zelvora::Error::wrap("upload a.pdf", zelvora::Error::wrap("wait", zelvora::canceledError()));
  EXPECT_EQ(failText(e), "✖ interrupted\n");
  // A deadline is not an interruption.
  EXPECT_EQ(failText(zelvora::Error::wrap("wait", zelvora::deadlineExceededError())),
            "✖ wait: time limit exceeded\n");
  // Interrupted while waiting on a job: how to reach the job that keeps running.
  auto waiting = zelvora::Error::wrap(
      "a.pdf", zelvora::Error("cancelled", std::make_shared<const zelvora::JobWaitInterrupted>("abc123")));
  EXPECT_EQ(failText(waiting),
            "✖ interrupted\n  job abc123 keeps running on the service. Fetch it later with "
            "'zelvora job abc123 --wait' or stop it with 'zelvora cancel abc123'\n");
}

TEST_F(failTextTest, batchInterruptedAndStopped) {
  // An interrupted batch: one line with how far it got.
  auto cut = zelvora::Error("cancelled",
                            std::make_shared<const interruptedBatch>("3 of 10 inputs done; run again with --skip-done"));
  EXPECT_EQ(failText(cut), "✖ interrupted: 3 of 10 inputs done; run again with --skip-done\n");

  // A stopped batch: the input, its error as fail shows it (the login hint
  // of a refused key), then the inputs not attempted.
  auto refused = reply("POST", "/upload", 401);
  refused.Message = "invalid key";
  EXPECT_EQ(failText(batchStoppedError("in/a.pdf", zelvora::Error::wrap("in/a.pdf", apiErr(refused)), 97, 100)),
            "✖ in/a.pdf: POST /upload → 401\n  invalid key\n"
            "  run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key\n"
            "  the batch stopped: 97 of 100 inputs not attempted\n");
  // Other errors keep their message, named once.
  EXPECT_EQ(failText(batchStoppedError("b.pdf", zelvora::Error("zelvora: POST /upload: connection refused"), 5, 8)),
            "✖ b.pdf: zelvora: POST /upload: connection refused\n  the batch stopped: 5 of 8 inputs not attempted\n");
  EXPECT_EQ(failText(batchStoppedError("b.pdf", zelvora::Error("b.pdf: gone"), 0, 2)),
            "✖ b.pdf: gone\n  the batch stopped: 0 of 2 inputs not attempted\n");
}

TEST_F(failTextTest, badRequestWithNameAndMessage) {
  auto e = reply("POST", "/parse", 400);
  e.Detail = zelvora::ErrorDetail{400, "BAD_REQUEST", "bad", std::nullopt};
  e.Message = "Input file is not a PDF";
  EXPECT_EQ(failText(apiErr(e)), "✖ POST /parse → 400 BAD_REQUEST\n  Input file is not a PDF\n");
}

TEST_F(failTextTest, wrappedAPIErrorShowsNoLabel) {
  auto e = reply("POST", "/extract", 500);
  e.Message = "boom";
  auto wrapped = zelvora::Error::wrap("invoice.pdf", zelvora::Error::wrap("extract", apiErr(e)));
  EXPECT_EQ(failText(wrapped), "✖ POST /extract → 500\n  boom\n");
}

TEST_F(failTextTest, unauthorizedEndsWithLoginHint) {
  auto e = reply("GET", "/version", 401);
  e.Message = "Invalid API key";
  EXPECT_EQ(failText(apiErr(e)),
            "✖ GET /version → 401\n  Invalid API key\n  run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key\n");
}

TEST_F(failTextTest, validationKeepsTheSpecificMessage) {
  auto e = reply("POST", "/parse", 422);
  e.Message = "Validation failed";
  e.Validation = {
      ValidationError{{s("body"), s("settings"), s("chunk_size")}, "Input should be a valid integer", "", {}, {}},
      ValidationError{{s("body"), s("input")}, "Field required", "", {}, {}},
      ValidationError{{s("body"), s("model")}, "Field required", "", {}, {}},
  };
  EXPECT_EQ(failText(apiErr(e)),
            "✖ POST /parse → 422\n  settings.chunk_size: Input should be a valid integer\n"
            "  check field names with 'zelvora schema <command> <word>'\n");
}

TEST_F(failTextTest, validationWithoutListPrintsMessageAndNoHint) {
  auto e = reply("POST", "/parse", 422);
  e.Message = "Unprocessable";
  EXPECT_EQ(failText(apiErr(e)), "✖ POST /parse → 422\n  Unprocessable\n");
}

TEST_F(failTextTest, colourPaintsMarkNameAndLocation) {
  initColor("always");
  auto e = reply("POST", "/parse", 422);
  e.Detail = zelvora::ErrorDetail{422, "INVALID", "", std::nullopt};
  e.Validation = {ValidationError{{s("body"), s("pages")}, "bad", "", {}, {}}};
  EXPECT_EQ(failText(apiErr(e)),
            "\x1b[31m✖\x1b[0m POST /parse → 422 \x1b[1mINVALID\x1b[0m\n  \x1b[36mpages\x1b[0m: bad\n"
            "  check field names with 'zelvora schema <command> <word>'\n");
  EXPECT_EQ(failText(zelvora::Error("x")), "\x1b[31m✖\x1b[0m x\n");
}

TEST_F(failTextTest, validationLinesLocationsAndDuplicates) {
  std::vector<ValidationError> v = {
      ValidationError{{s("body"), s("settings"), s("page_range"), n(0), s("start")}, "Field required", "", {}, {}},
      ValidationError{{s("body"), s("settings"), s("page_range"), n(0), s("start")}, "Field required", "", {}, {}},
      ValidationError{{s("body"), s("function-after[x]"), s("ParseConfig"), s("a"), StringOrInt{}}, "Field required",
                      "", {}, {}},
      ValidationError{{s("body")}, "Extra inputs are not permitted", "", {}, {}},
      ValidationError{{n(2), n(3)}, "Field required", "", {}, {}},
  };
  EXPECT_THAT(validationLines(v), ::testing::ElementsAre("settings.page_range[0].start: Field required",
                                                         "a: Field required", "Extra inputs are not permitted",
                                                         "[2][3]: Field required"));
  EXPECT_TRUE(validationLines({}).empty());
}

TEST(fail, writesOnlyStderrAndExitsWithOne) {
  EXPECT_EXIT(::fail(zelvora::Error("boom")), ::testing::ExitedWithCode(1), "boom");
}

}  // namespace
