#include "account/studio.h"

#include <string>
#include <string_view>

#include "account/devicelogin.h"
#include "inputs/input.h"
#include "zelvora/client.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

zelvora::Result<std::string> studioJobURL(std::string_view arg) {
  std::string id = stripJobHandle(zelvora::TrimSpace(arg));
  // "." and ".." would name the parent of the job pages once a browser
  // resolves the address, so they are no job ids either.
  if (id.empty() || id.find_first_of("/ \t") != std::string::npos || id == "." || id == "..") {
    return zelvora::fail(zelvora::quote(id) + " is not a job id");
  }
  return studioURL() + "/job/" + zelvora::escapePathSegment(id);
}
