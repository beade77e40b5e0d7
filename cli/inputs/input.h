// Input references: turning a document command's arguments (files,
// directories, addresses, zelvora:// and jobid:// handles, "-") into inputs
// the service can take, uploading local files just before they are sent.
// Folders are walked by the library; standard input is the program's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/inputs.h"
#include "framework/command.h"
#include "inputs/body.h"
#include "zelvora/client.h"
#include "zelvora/context.h"
#include "zelvora/batch.h"
#include "zelvora/documents.h"
#include "zelvora/error.h"

inline constexpr std::string_view uploadPrefix = zelvora::UploadPrefix;
inline constexpr std::string_view jobPrefix = zelvora::JobPrefix;

// "jobid://" + id, unless id already has the prefix.
inline std::string jobHandle(std::string_view id) { return zelvora::JobHandle(id); }
// id without one leading "jobid://".
inline std::string stripJobHandle(std::string_view s) { return zelvora::StripJobHandle(s); }
// Begins with http://, https://, zelvora:// or jobid://.
inline bool isRemote(std::string_view s) { return zelvora::IsRemote(s); }

// One input of a document command: the library's document (label, handle,
// the body keys that came with it on standard input, bytes read from
// standard input).
using inputRef = zelvora::Document;

// An input named by label, with its handle when it is remote (empty for a
// local file).
inputRef namedInput(std::string label, std::string handle = "");

// force (--force) takes what is refused otherwise: a file named directly
// that is no document of a known type, and text on standard input that
// reads as an input's name.
zelvora::Result<std::vector<inputRef>> expandInputs(const std::vector<std::string>& args,
                                                    const zelvora::ExpandOptions& opts = {}, bool force = false);
// The same, with a bucket prefix's objects listed as they are taken.
zelvora::Result<zelvora::NamedInputs> expandNamedInputs(const std::vector<std::string>& args,
                                                        const zelvora::ExpandOptions& opts = {}, bool force = false);
// One argument's inputs appended to into: a directory gives its documents in
// byte order, a bucket prefix a cursor over its objects, "-" the input on
// standard input, anything else one input.
zelvora::Status expandInput(const std::string& arg, zelvora::NamedInputs& into,
                            const zelvora::ExpandOptions& opts = {}, bool force = false);
// How a document command walks folders: never into its output folder,
// hidden entries only when asked, and -v names the files passed over for
// having no document type.
zelvora::ExpandOptions walkOptions(const std::string& outDir, bool hidden);
// What standard input holds: a handle line or a JSON object naming the
// input. With documents, bytes that are neither are the document itself,
// its type told from its first bytes; one line that reads as a name is
// refused (it was meant for --inputs-from -), unless forced.
zelvora::Result<inputRef> stdinInput(bool documents = false, bool force = false);
zelvora::Status needAPIKey(const cmdCtx& c);
// Uploads the input unless it has a handle, with a spinner while it goes.
zelvora::Status resolve(const cmdCtx& c, inputRef& in);
