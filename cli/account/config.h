// Where settings come from besides flags: the environment, and the small
// owner-only configuration file (~/.zelvora/config.yaml) that keeps a saved
// API key; which key a run uses and where it came from. The key itself is
// never printed; only its masked form is shown.
#pragma once

#include <string>
#include <string_view>

#include "zelvora/error.h"

// The environment variable's value; "" when it is not set.
std::string realEnv(std::string_view name);
// A service address from the environment variable without trailing "/",
// or fallback when the variable is unset or empty.
std::string addressFromEnv(std::string_view name, std::string_view fallback);

// The key a run uses and the label of its source: "--api-key",
// "ZELVORA_API_KEY" or the configuration file's path; both empty when no
// key was found.
struct resolvedKey {
  std::string key;
  std::string source;
};

// First match wins: flagKey (the --api-key text) when non-empty, then
// ZELVORA_API_KEY, then the saved key. Flag and environment values are used
// as given.
resolvedKey resolveAPIKey(std::string_view flagKey);

// ZELVORA_CONFIG when set and not empty, else $HOME/.zelvora/config.yaml.
zelvora::Result<std::string> configPath();

// The saved key; empty when there is no file, it cannot be read, the path
// cannot be found or it holds no key line.
std::string readSavedAPIKey();

// The value of the first "api_key:" line of a configuration text (name
// case-insensitive, value without surrounding blanks and quotes), or empty.
std::string parseConfigAPIKey(std::string_view content);

// The configuration text with its key line set to key (an empty key removes
// it); other non-empty lines are kept in order.
std::string setConfigAPIKey(std::string_view content, std::string_view key);

// Saves the key (trimmed) and returns the path written. The directory is
// made 0700, the file is never wider than 0600 and is replaced whole.
zelvora::Result<std::string> writeAPIKey(std::string_view key);

struct removedKey {
  std::string path;
  bool removed = false;
};
// Removes the saved key; deletes the file when nothing else is left in it.
zelvora::Result<removedKey> removeAPIKey();

// Same length as key: first and last four characters kept when the key is
// longer than 8 bytes, every other byte "*".
std::string mask(std::string_view key);
