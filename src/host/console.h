// Console output through the interpreter's sys.stdout / sys.stderr (installed by the
// bindings), so it interleaves with Python's own prints and can be captured.
#pragma once

#include <string_view>

namespace kestrun::host {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write_stdout(std::string_view text) = 0;
  virtual void write_stderr(std::string_view text) = 0;
};

void set_console(Console* console);

// print(text) and print(text, file=sys.stderr): the text and a line break.
void print_out(std::string_view line);
void print_err(std::string_view line);
void write_out(std::string_view text);
void write_err(std::string_view text);

}  // namespace kestrun::host
