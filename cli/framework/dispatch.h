// The dispatcher: finds the command word, reads the flags, settles colour,
// quiet and verbose, checks the run settings, builds the run's context and
// API client, and calls the command.
#pragma once

#include <string>
#include <vector>

#include "zelvora/error.h"

// Runs one command line (the arguments without the program name). Help and
// --version are printed here; every other outcome is the command's.
zelvora::Status run(const std::vector<std::string>& args);
