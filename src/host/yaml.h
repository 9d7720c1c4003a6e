// YAML documents through the interpreter's PyYAML safe loader (installed by the bindings
// when PyYAML can be imported). Without it, YAML is unavailable and callers fall back.
#pragma once

#include <stdexcept>
#include <string>

#include "lang/document_node.h"
#include "lang/file_descriptor.h"

namespace kestrun::host {

// A file that could not be read or parsed; what() is the interpreter's error text.
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class YamlReader {
 public:
  virtual ~YamlReader() = default;
  // One document of the UTF-8 text file open on `file`, which the reader takes over; `path`
  // names it in error texts. Read part by part; timestamps stay text. Throws YamlError.
  virtual lang::DocumentNode::Ptr load_file(lang::FileDescriptor file, const std::string& path) = 0;
};

// nullptr: YAML is unavailable.
void set_yaml_reader(YamlReader* reader);
bool yaml_available();
// Reads `path` only when it is a regular file (lang/regular_file.h), so a FIFO never blocks the
// load; anything else raises OsError. Throws YamlError when no reader is installed.
lang::DocumentNode::Ptr yaml_load_file(const std::string& path);

}  // namespace kestrun::host
