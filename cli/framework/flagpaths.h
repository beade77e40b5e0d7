// Errors about the files and folders that flags name, told with the flag
// instead of the system call that failed: "--save in: is a directory"
// rather than "rename in: is a directory".
#pragma once

#include <string>
#include <string_view>

#include "framework/args.h"
#include "zelvora/error.h"

// The flags whose value is a file or folder the run writes or reads, and
// the label an error about it is told with.
struct pathFlag {
  const char* name;   // the flag's name in the parsed line
  const char* label;  // how messages name it
};
inline constexpr pathFlag pathFlags[] = {
    {"save", "--save"},
    {"report", "--report"},
    {"out-dir", "--out-dir"},
    {"config", "-c"},
};

// e with its message told by the flag when it is a system call's failure
// on the flag's path or on a path inside it ("<call> <path>: <reason>",
// <call> one of open, read, write, rename, mkdir, stat): the label takes
// the call's place. Any other error comes back unchanged. The original
// stays reachable as the cause.
zelvora::Error withFlagNamed(const zelvora::Error& e, std::string_view label, std::string_view path);

// The same for every flag of pathFlags given on the line p.
zelvora::Error withFlagsNamed(const zelvora::Error& e, const parsed& p);
