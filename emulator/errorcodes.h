// The error names the emulator sends (the "name" of an error body), in one
// table; each is a value of the API description's ErrorCode.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zelvora::emulator {

enum class ErrorCode {
  InvalidRequest,
  JobNotFound,
  FileNotFound,
  RateLimit,
  DocumentTooLarge,
  DocumentPasswordProtected,
  DocumentCorrupted,
  UnsupportedFileType,
  UrlFetchFailed,
  InvalidSchema,
  JobCancelled,
  JobFailed,
  InternalError,
  ServiceUnavailable,
};

struct ErrorCodeName {
  ErrorCode code;
  std::string_view name;  // as sent
};

// One row per code, in the enum's order.
inline constexpr std::array kErrorCodes = {
    ErrorCodeName{ErrorCode::InvalidRequest, "INVALID_REQUEST"},
    ErrorCodeName{ErrorCode::JobNotFound, "JOB_NOT_FOUND"},
    ErrorCodeName{ErrorCode::FileNotFound, "FILE_NOT_FOUND"},
    ErrorCodeName{ErrorCode::RateLimit, "RATE_LIMIT"},
    ErrorCodeName{ErrorCode::DocumentTooLarge, "DOCUMENT_TOO_LARGE"},
    ErrorCodeName{ErrorCode::DocumentPasswordProtected, "DOCUMENT_PASSWORD_PROTECTED"},
    ErrorCodeName{ErrorCode::DocumentCorrupted, "DOCUMENT_CORRUPTED"},
    ErrorCodeName{ErrorCode::UnsupportedFileType, "UNSUPPORTED_FILE_TYPE"},
    ErrorCodeName{ErrorCode::UrlFetchFailed, "URL_FETCH_FAILED"},
    ErrorCodeName{ErrorCode::InvalidSchema, "INVALID_SCHEMA"},
    ErrorCodeName{ErrorCode::JobCancelled, "JOB_CANCELLED"},
    ErrorCodeName{ErrorCode::JobFailed, "JOB_FAILED"},
    ErrorCodeName{ErrorCode::InternalError, "INTERNAL_ERROR"},
    ErrorCodeName{ErrorCode::ServiceUnavailable, "SERVICE_UNAVAILABLE"},
};

// Row i holds code i, every code has a row, and no two rows share a name.
constexpr bool errorTableIsWellFormed() {
  if (kErrorCodes.size() != static_cast<std::size_t>(ErrorCode::ServiceUnavailable) + 1) return false;
  for (std::size_t i = 0; i < kErrorCodes.size(); ++i) {
    if (static_cast<std::size_t>(kErrorCodes[i].code) != i) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kErrorCodes[i].name == kErrorCodes[j].name) return false;
  }
  return true;
}
static_assert(errorTableIsWellFormed(), "kErrorCodes: one row per ErrorCode, in enum order, with distinct names");

// The name the service sends for code, e.g. "JOB_NOT_FOUND".
constexpr std::string_view errorName(ErrorCode code) { return kErrorCodes[static_cast<std::size_t>(code)].name; }

}  // namespace zelvora::emulator
