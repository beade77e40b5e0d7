// The JSON bodies the emulator answers with: plain JSON, the service's
// {"error": ...} form and the {"detail": ...} form.
#include "server_impl.h"

namespace zelvora::emulator {

void replyJSON(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void replyError(httplib::Response& res, int status, ErrorCode code, const std::string& message,
                const std::string& jobID) {
  json err = {{"code", status}, {"name", errorName(code)}, {"message", message}};
  if (!jobID.empty()) err["job_id"] = jobID;
  replyJSON(res, status, {{"error", err}});
}

void replyDetail(httplib::Response& res, int status, const json& detail) { replyJSON(res, status, {{"detail", detail}}); }

}  // namespace zelvora::emulator
