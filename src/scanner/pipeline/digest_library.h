// What the digest step needs of the digest library and of the loggers it writes to; the
// bindings provide them through the interpreter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {

class DigestLibrary {
 public:
  virtual ~DigestLibrary() = default;
  // The interpreter's logger of that name gets the warning level.
  virtual void quiet_logger(std::string_view name) = 0;
  // loguru's logger.enable / logger.disable for the library's name; false when loguru is not
  // installed.
  virtual bool switch_library_log(bool enabled) = 0;
  // The host names that make the library clone a source instead of reading a folder, or
  // nullopt when the installed library does not say.
  virtual std::optional<std::vector<std::string>> remote_host_names() = 0;
  // ingest(source=..., output=..., exclude_patterns=...): writes the digest and returns the
  // summary (the first of its three values); a result of any other shape raises the unpacking
  // ValueError.
  virtual std::string ingest(std::string_view source, std::string_view output,
                             const std::vector<std::string>& exclude_patterns) = 0;
};

}  // namespace kestrun::scanner::pipeline
