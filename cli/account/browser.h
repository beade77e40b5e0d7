// Opening an address in the user's browser through the platform's default
// URL handler, started without a shell and without waiting for it.
#pragma once

#include <string>

#include "zelvora/error.h"

// Starts xdg-open (open on macOS) with the address as its one argument.
// Returns only the error of starting it; the handler's output never reaches
// our streams and it leaves no zombie behind.
zelvora::Status launchBrowser(const std::string& address);

// The same with a named opener program (a path, or a name looked up on
// PATH); launchBrowser uses the platform's opener.
zelvora::Status launchBrowserWith(const std::string& program, const std::string& address);
