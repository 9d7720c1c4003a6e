// What the digest step needs of the digest library and of the loggers it writes to; the
// bindings provide them through the interpreter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/errors.h"

namespace kestrun::scanner::pipeline {

// One pattern as the library's pattern compiler translates it.
struct TranslatedIgnorePattern {
  // Python's regular expression that a relative path is searched with (not compiled yet: the
  // interpreter compiles one in about a tenth of a millisecond); nullopt when the pattern
  // matches nothing.
  std::optional<std::string> regex;
  bool negation = false;
  // The compiler's error text when it refuses the pattern.
  std::optional<std::string> refusal;
};

// The library's OSError that names a path: an entry of the repository that changed while the
// library read it, or a file of the caller's. The interpreter's error is kept.
class DigestPathError : public lang::HostError {
 public:
  DigestPathError(const lang::HostError& error, std::string path)
      : lang::HostError(error), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The library's three values: the tree and the content only when it wrote no file.
struct DigestText {
  std::string summary;
  std::string tree;
  std::string content;
};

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
  // The patterns the library always leaves out, in a fixed order.
  virtual std::vector<std::string> default_exclusions() = 0;
  // How many folders below the source the deepest folder the library lists lies (the source
  // itself lies 0 deep), or nullopt when the installed library states no such limit.
  virtual std::optional<size_t> deepest_listed_folder() = 0;
  // The library's pattern compiler's translation of each pattern.
  virtual std::vector<TranslatedIgnorePattern> translate_ignore_patterns(
      const std::vector<std::string>& patterns) = 0;
  // ingest(source=..., output=...) of a local folder: writes the digest to `output` (none
  // without it) and returns its three values; a result of any other shape raises the unpacking
  // ValueError. The library reads no ignore file and leaves out, besides what its default
  // patterns match, exactly the entries at `left_out` (paths relative to the folder, as the
  // library names them), each with all it holds. It checks no access token (a folder needs
  // none) and compiles its pattern set once for the call instead of once per entry. An OSError
  // naming a path arrives as DigestPathError.
  virtual DigestText ingest(std::string_view source, std::optional<std::string_view> output,
                            const std::vector<std::string>& left_out) = 0;
};

}  // namespace kestrun::scanner::pipeline
