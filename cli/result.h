// One answer of the service for one input, as the renderers receive it.
#pragma once

#include <string>

#include "zelvora/jsonview.h"

struct result {
  std::string input;  // the input's label
  std::string jobID;  // without "jobid://"; empty when the answer has none
  // The answer as JSON text: the response bytes as received for an
  // unwaited job ticket; otherwise the answer with its URL results replaced
  // by their content, written by normalizeJSON (normalized set). Results
  // move from the request to the printer; the text is never copied.
  std::string rawJSON;
  bool normalized = false;

  // rawJSON for lookups and printing; an empty view when it is not JSON.
  zelvora::JSONView raw() const;
};

// An answer that only says a job was started: "job_id" present and not
// null, and no member other than "job_id" and "status".
bool isJobTicket(const zelvora::JSONView& raw);
