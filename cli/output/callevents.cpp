#include "output/callevents.h"

#include <fmt/format.h>

#include "output/jsonprint.h"

callEvents::~callEvents() { finishSpinner(); }

void callEvents::finishSpinner() {
  if (!spinner_) return;
  spinner_->finish();
  spinner_.reset();
}

void callEvents::Uploading(const zelvora::Document& doc) {
  spinner_ = startSpinner(fmt::format("uploading {}", streams().colorErr.bold(terminalSafe(doc.Label))));
}

void callEvents::Uploaded(const zelvora::Document& doc, std::string_view fileID) {
  debug(fmt::format("{} → {}", terminalSafe(doc.Label), fileID));
}

void callEvents::Sending(const zelvora::Document& doc, std::string_view path, const nlohmann::json& body) {
  debug(fmt::format("POST {} {}", path, compactJSON(body)));
  spinner_ = startSpinner(fmt::format("{} {}", verb_, streams().colorErr.bold(terminalSafe(doc.Label))));
}

void callEvents::JobStarted(const zelvora::Document& doc, std::string_view jobID) {
  debug(fmt::format("{} → {}", terminalSafe(doc.Label), zelvora::JobHandle(jobID)));
}

void callEvents::Waiting(const zelvora::Document& doc, std::string_view jobID) {
  const style& e = streams().colorErr;
  spinner_ =
      startSpinner(fmt::format("waiting on {} {}", e.bold(terminalSafe(doc.Label)), e.dim(zelvora::JobHandle(jobID))));
}

void callEvents::Progress(const zelvora::Document& doc, std::string_view jobID, double fraction) {
  if (!spinner_) return;
  const style& e = streams().colorErr;
  spinner_->update(fmt::format("waiting on {} {} {}", e.bold(terminalSafe(doc.Label)), e.dim(zelvora::JobHandle(jobID)),
                               e.cyan(fmt::format("{:.0f}%", fraction * 100))));
}

void callEvents::FetchingLink(const zelvora::Document&, std::string_view member) {
  debug(fmt::format("{} came back as a URL, downloading it", member));
}

void callEvents::Finished(const zelvora::Document& doc, const zelvora::DocumentResult& r,
                          std::chrono::nanoseconds elapsed) {
  const style& e = streams().colorErr;
  success(fmt::format("{} {} {}", verb_, e.bold(terminalSafe(doc.Label)), e.dim(zelvora::Summary(r, elapsed))));
}
