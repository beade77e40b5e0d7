// Job addresses in Zelvora Studio, the service's web app.
#pragma once

#include <string>
#include <string_view>

#include "zelvora/error.h"

// studioURL() + "/job/" + the job id as one escaped segment, from a job id
// or jobid:// handle (surrounding white space ignored). Fails with
// "\"...\" is not a job id" for an empty id, one holding "/", a blank or a
// tab, and for "." and "..".
zelvora::Result<std::string> studioJobURL(std::string_view arg);
