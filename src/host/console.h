// Console output through the interpreter's sys.stdout / sys.stderr (installed by the
// bindings), so it interleaves with Python's own prints and can be captured.
#pragma once

#include <string>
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

// While it lives, remembers the last line written to standard output through the console (the
// text still goes out), so that a caller can quote the line a stage printed before it ended.
class StdoutLastLine {
 public:
  StdoutLastLine();
  ~StdoutLastLine();
  StdoutLastLine(const StdoutLastLine&) = delete;
  StdoutLastLine& operator=(const StdoutLastLine&) = delete;

  // The last non-blank line, without its line break; empty when none was written.
  std::string line() const;
  void observe(std::string_view text);

 private:
  StdoutLastLine* outer_;
  std::string last_;
  std::string pending_;
};

}  // namespace kestrun::host
