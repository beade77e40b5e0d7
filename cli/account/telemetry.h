// Client identification: the options that tell the service which
// application, command, run and environment a request comes from, unless
// the user opted out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvora/client.h"

using envLookup = std::function<std::string(std::string_view)>;

// Trimmed and lower-cased: "", "0", "no", "off" and "false" are false.
bool isTruthy(std::string_view text);
// Off when DO_NOT_TRACK is truthy or ZELVORA_TELEMETRY is 0/no/off/false.
bool clientInfoEnabled(const envLookup& env);
// "ci", "tty" or "pipe".
std::string envKind(const envLookup& env, bool stdoutIsTerminal);
// 16 lower-case hex digits from the system's random source; "" when it fails.
std::string newSessionID();

// The options for New: app info, then the three identification headers
// (or identification switched off).
std::vector<zelvora::Option> clientInfoOptions(std::string_view command);
