#include "runreport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "output/jsonprint.h"
#include "zelvora/text.h"

std::string reportLine(const settledInput& s) {
  nlohmann::ordered_json o;
  o["input"] = s.label;
  o["status"] = std::string(statusName(s.status));
  if (!s.output.empty()) o["output"] = s.output;
  o["job_id"] = s.jobID.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.jobID);
  o["pages"] = s.pages;
  o["credits"] = s.credits;
  o["duration_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(s.duration).count();
  if (s.status == settleStatus::failed) o["error"] = s.error;
  return compactJSON(o) + "\n";
}

zelvora::Result<std::unique_ptr<runReport>> runReport::create(const std::string& path) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) return zelvora::fail("mkdir " + p.parent_path().string() + ": " + zelvora::ErrnoText(ec.value()));
  }
  ownedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno));
  return std::unique_ptr<runReport>(new runReport(path, std::move(fd)));
}

runReport::~runReport() = default;

zelvora::Status runReport::settled(const settledInput& s) {
  return writeAll(fd_.get(), reportLine(s), path_);
}
