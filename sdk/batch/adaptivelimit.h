// How many inputs of a batch run at once when the service throttles: starts
// at -j, learns the level the service holds from the answers and stays
// there, trying one more now and then. Also decides when a throttled input
// runs again and when it has been throttled for too long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelvora/context.h"
#include "zelvora/error.h"

namespace zelvora {

// A refusal that asks the client to come back later: 429, or 503 with a
// Retry-After, after the client library's own retries.
bool isThrottle(const zelvora::Error& err);
// The delay a throttled answer asked for, when it named a positive one.
std::optional<std::chrono::nanoseconds> askedDelay(const zelvora::Error& err);

class AdaptiveLimit {
 public:
  using clock = std::chrono::steady_clock;
  using nowFunc = std::function<clock::time_point()>;

  // How long an input may stay throttled before it fails, without --timeout.
  static constexpr std::chrono::minutes defaultBound{10};
  // The wait before a throttled input runs again when the service named
  // none: 1 s, doubling each time the same input is throttled, at most 30 s.
  static constexpr std::chrono::seconds firstWait{1};
  static constexpr std::chrono::seconds longestWait{30};
  // How long the level stays one below a level that was throttled before it
  // tries that level again: 5 s from the last decrease, doubling each time
  // the try is throttled, at most 30 s; back to 5 s once a try holds.
  static constexpr std::chrono::seconds firstProbeWait{5};
  static constexpr std::chrono::seconds longestProbeWait{30};

  // Handed out when an input starts and given back with its outcome.
  struct ticket {
    std::uint64_t changes = 0;  // changes of the level so far when the input started
    clock::time_point start;
  };
  // A change of the level, for the verbose line.
  struct change {
    int from = 0;
    int to = 0;
  };
  // One input's record of throttled answers.
  struct ThrottleRecord {
    std::optional<clock::time_point> since;  // start of the first attempt that came back throttled
    int times = 0;
  };

  // ceiling: -j (at least 1); bound: how long one input may stay throttled
  // (zero or less: defaultBound).
  explicit AdaptiveLimit(int ceiling, std::chrono::nanoseconds bound = {}, nowFunc now = clock::now);

  int ceiling() const { return ceiling_; }
  int level() const;
  int inFlight() const;

  // Starts an input when fewer than the level are in flight.
  std::optional<ticket> tryStart();
  // Waits until fewer than the level are in flight and starts an input;
  // nothing when ctx ends first.
  std::optional<ticket> start(const zelvora::Context& ctx);
  // The input's answer came back fine. A round of fine answers (as many as
  // the level, from inputs started at it, once the round's inputs started
  // as long ago as a throttled answer last took to come back; none before
  // the first throttled answer) shows that the level holds; then it rises: halfway to the lowest level known to be
  // throttled, by a step that doubles each round when none is, and by one,
  // once the probe wait is over, when that level is just above.
  std::optional<change> succeeded(ticket t);
  // The input ended otherwise (another error, a dry run, an interrupt):
  // the level stays as it is.
  void ended(ticket t);
  // The input's answer was throttled. Unless it started before the last
  // decrease (which already answered for it), the level comes down: to the
  // highest level that held below it; when the level itself had held, to
  // the one that held before it, or one down when none did; when nothing
  // held, to half.
  std::optional<change> throttled(ticket t);

  // When a throttled input runs again: after the delay the service asked
  // for, or the growing wait when it asked none. Nothing when the input
  // would stay throttled for longer than the bound: it fails instead.
  // attemptStart: when the attempt that came back throttled began.
  std::optional<clock::time_point> retryAt(ThrottleRecord& r, clock::time_point attemptStart,
                                           std::optional<std::chrono::nanoseconds> asked) const;

  clock::time_point now() const { return now_(); }

 private:
  // These hold mu_.
  void release();
  ticket issue();
  bool roundHeld(clock::time_point now) const;
  int raiseTo(clock::time_point now);
  int dropTo(int from);
  change setLevel(int to);

  const int ceiling_;
  const std::chrono::nanoseconds bound_;
  const nowFunc now_;
  mutable std::mutex mu_;
  std::condition_variable cv_;  // a unit came free or the level rose
  int level_;
  int inFlight_ = 0;
  std::uint64_t changes_ = 0;        // changes of the level so far
  std::uint64_t lastDrop_ = 0;       // changes_ at the last decrease
  int started_ = 0;                  // inputs started at this level
  clock::time_point roundStarted_;   // when the level-th of them started
  int fine_ = 0;                     // fine answers from inputs started at this level
  std::vector<int> held_;            // the levels that held on the way up to this one, lowest first
  int refused_ = 0;                  // the lowest level known to be throttled; 0: none
  int step_ = 1;                     // the next rise when no level is known to be throttled
  std::optional<std::chrono::nanoseconds> hidden_;  // how long the last throttled answer took to come back
  std::chrono::nanoseconds probeWait_ = firstProbeWait;
  clock::time_point probeAt_;  // when the level may try the refused level again
};

// "throttled: 16 → 8 in flight" / "answers fine: 8 → 9 in flight"
std::string levelLine(AdaptiveLimit::change c);

}  // namespace zelvora
