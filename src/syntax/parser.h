// Python source in, syntax tree out, through the interpreter's own parser (`ast.parse` in
// whole-module mode) so that what parses here parses there, with the same error texts.
// The bindings install the implementation; the core only sees this interface.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "syntax/node.h"

namespace kestrun::syntax {

// The interpreter's own exception object, kept opaque so a binding can raise that very
// object again (its class, say IndentationError, and its fields intact).
class HostException {
 public:
  virtual ~HostException() = default;
  // Makes the original object the interpreter's pending exception again.
  virtual void restore() const = 0;
};

// The parser gave up. Any other failure of the parser reaches the caller as it is.
class ParseError : public std::runtime_error {
 public:
  enum class Kind {
    Syntax,     // SyntaxError and its subclasses
    Recursion,  // RecursionError: nesting too deep while building the tree
    Memory,     // MemoryError: the parser's own stack overflowed
  };

  ParseError(Kind kind, const std::string& message, std::shared_ptr<const HostException> original)
      : std::runtime_error(message), kind_(kind), original_(std::move(original)) {}
  ~ParseError() override;  // out of line: one type identity for every module

  Kind kind() const { return kind_; }
  // Null when the error did not come from the interpreter.
  const std::shared_ptr<const HostException>& original() const { return original_; }

 private:
  Kind kind_;
  std::shared_ptr<const HostException> original_;
};

class Parser {
 public:
  virtual ~Parser() = default;
  // Throws ParseError; `filename` is the name the parser's messages carry.
  virtual Tree parse(std::string_view source, std::string_view filename) = 0;
};

// The process's parser; set once per extension module load (the last one serves all).
void set_parser(Parser* parser);
Parser& parser();

inline Tree parse(std::string_view source, std::string_view filename = "<unknown>") {
  return parser().parse(source, filename);
}

}  // namespace kestrun::syntax
