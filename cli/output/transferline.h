// What a spinner line says of a transfer under way: the bytes done of the
// whole, the rate, and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A byte count for people, in steps of 1000: "980 B", "12.3 kB", "4.0 MB",
// "1.20 GB".
std::string byteSize(std::int64_t n);

// "12.3 MB of 80.0 MB", then, once a second has passed (a rate over less
// says little) and bytes have moved, " · 4.1 MB/s · 16s left" (the rate
// since the start; no time left once all is done).
std::string transferProgress(std::int64_t done, std::int64_t total, std::chrono::nanoseconds elapsed);
