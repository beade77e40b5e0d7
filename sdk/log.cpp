#include "zelvora/log.h"

namespace zelvora {

Logger::Logger(LogLevel min) : Logger(min, nullptr) {}
Logger::Logger(LogLevel min, Sink sink) : min_(min), sink_(std::move(sink)), mu_(std::make_shared<std::mutex>()) {}
void Logger::log(LogLevel, std::string_view, const std::vector<LogAttr>&) const {}
std::string Logger::format(std::chrono::system_clock::time_point, LogLevel, std::string_view,
                           const std::vector<LogAttr>&) {
  return "";
}
std::shared_ptr<Logger> loggerFromEnv() { return nullptr; }

}  // namespace zelvora
