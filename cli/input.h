// Input references: turning a document command's arguments (files,
// directories, addresses, zelvora:// and jobid:// handles, "-") into inputs
// the service can take, uploading local files just before they are sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"
#include "inputs/body.h"
#include "zelvora/client.h"
#include "zelvora/context.h"
#include "zelvora/error.h"

inline constexpr std::string_view uploadPrefix = "zelvora://";
inline constexpr std::string_view jobPrefix = "jobid://";

// "jobid://" + id, unless id already has the prefix.
std::string jobHandle(std::string_view id);
// id without one leading "jobid://".
std::string stripJobHandle(std::string_view s);
// Begins with http://, https://, zelvora:// or jobid://.
bool isRemote(std::string_view s);
// The extension the directory walk keeps ("" when none): lower-cased tail
// from the last dot after the last slash or backslash.
std::string pathExtension(std::string_view path);
bool isDocExtension(std::string_view ext);

struct inputRef {
  std::string label;
  std::string handle;       // empty for a local file until resolve uploads it
  std::optional<body> cfg;  // body keys that came with the input on stdin
  // A document given as bytes on standard input, uploaded under uploadName
  // instead of the file named by label.
  std::shared_ptr<const std::string> document;
  std::string uploadName;

  // Uploads the document (the file named by label, or the bytes of
  // document) when there is no handle yet.
  zelvora::Status resolve(const zelvora::Context& ctx, const zelvora::Client& client);
};

// What standard input names: label "stdin" with a handle (and the body keys
// that came with it), or the document's bytes and upload name.
using stdinRef = inputRef;

// An input named by label, with its handle when it is remote (empty for a
// local file).
inputRef namedInput(std::string label, std::string handle = "");

zelvora::Result<std::vector<inputRef>> expandInputs(const std::vector<std::string>& args);
// One argument's inputs appended to into: a directory gives its documents in
// byte order, "-" the input on standard input, anything else one input.
zelvora::Status expandInput(const std::string& arg, std::vector<inputRef>& into);
// What standard input holds: a handle line or a JSON object naming the
// input. With documents, bytes that are neither are the document itself,
// its type told from its first bytes.
zelvora::Result<stdinRef> stdinInput(bool documents = false);
zelvora::Status needAPIKey(const cmdCtx& c);
