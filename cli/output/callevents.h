// What the program shows of one document's call: a spinner while the
// document uploads (with the bytes sent, the rate and the time left), is
// sent and is waited for, and the verbose and success lines around them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "output/ui.h"
#include "zelvora/documents.h"

class callEvents final : public zelvora::DocumentEvents {
 public:
  // verb: the command's name, shown with the document ("parse report.pdf").
  explicit callEvents(std::string verb) : verb_(std::move(verb)) {}
  ~callEvents() override;

  void Uploading(const zelvora::Document& doc) override;
  void UploadProgress(const zelvora::Document& doc, std::int64_t sent, std::int64_t total) override;
  void UploadEnded(const zelvora::Document&) override { finishSpinner(); }
  void Uploaded(const zelvora::Document& doc, std::string_view fileID) override;
  void Sending(const zelvora::Document& doc, std::string_view path, const nlohmann::json& body) override;
  void Replied(const zelvora::Document&) override { finishSpinner(); }
  void JobStarted(const zelvora::Document& doc, std::string_view jobID) override;
  void Waiting(const zelvora::Document& doc, std::string_view jobID) override;
  void Progress(const zelvora::Document& doc, std::string_view jobID, double fraction) override;
  void WaitEnded(const zelvora::Document&) override { finishSpinner(); }
  void FetchingLink(const zelvora::Document& doc, std::string_view member) override;
  void Finished(const zelvora::Document& doc, const zelvora::DocumentResult& r,
                std::chrono::nanoseconds elapsed) override;

 private:
  void finishSpinner();

  std::string verb_;
  std::unique_ptr<spinner> spinner_;
  // The upload's current attempt: when it started and how far it got.
  std::chrono::steady_clock::time_point uploadStart_;
  std::int64_t uploadSent_ = 0;
};
