#include "zelvora/client.h"

#include "jsoncodec.h"
#include "pipeline.h"
#include "zelvora/types.h"

namespace zelvora {

namespace {

Result<std::string> readVersion(std::string_view body) { return codec::decodeTop<std::string>(body); }

}  // namespace

Query ListJobsParams::query() const {
  Query q;
  if (ExcludeConfigs) q["exclude_configs"] = {*ExcludeConfigs ? "true" : "false"};
  if (Cursor) q["cursor"] = {*Cursor};
  if (Limit) q["limit"] = {std::to_string(*Limit)};
  return q;
}

Result<std::string> Client::CancelJob(const Context& ctx, std::string_view jobID,
                                      const std::vector<Option>& opts) const {
  std::string out;
  auto s = doCall(ctx, "POST", "/cancel/" + escapePathSegment(jobID), {}, nullptr, rawDecoder(&out), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<DeleteJobResponse> Client::DeleteJob(const Context& ctx, std::string_view jobID, const DeleteJobParams* params,
                                            const std::vector<Option>& opts) const {
  Query q;
  if (params != nullptr && params->IncludePersisted) q["include_persisted"] = {*params->IncludePersisted ? "true" : "false"};
  DeleteJobResponse out;
  auto s = doCall(ctx, "DELETE", "/job/" + escapePathSegment(jobID), q, nullptr,
                  typedDecoder(&out, &DeleteJobResponse::fromJSON), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<JobsResponse> Client::ListJobs(const Context& ctx, const ListJobsParams* params,
                                      const std::vector<Option>& opts) const {
  Query q = params != nullptr ? params->query() : Query{};
  JobsResponse out;
  auto s = doCall(ctx, "GET", "/jobs", q, nullptr, typedDecoder(&out, &JobsResponse::fromJSON), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<std::string> Client::Version(const Context& ctx, const std::vector<Option>& opts) const {
  std::string out;
  auto s = doCall(ctx, "GET", "/version", {}, nullptr, typedDecoder(&out, &readVersion), opts);
  if (!s) return std::unexpected(s.error());
  return out;
}

}  // namespace zelvora
