#include "host/console.h"

#include <cstdio>
#include <string>

namespace kestrun::host {

namespace {

// Without the interpreter (core tests) the process streams serve.
class StdioConsole : public Console {
 public:
  void write_stdout(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  void write_stderr(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

StdioConsole g_stdio;
Console* g_console = &g_stdio;

}  // namespace

void set_console(Console* console) { g_console = console ? console : &g_stdio; }

void write_out(std::string_view text) { g_console->write_stdout(text); }
void write_err(std::string_view text) { g_console->write_stderr(text); }

void print_out(std::string_view line) {
  std::string text(line);
  text += '\n';
  g_console->write_stdout(text);
}

void print_err(std::string_view line) {
  std::string text(line);
  text += '\n';
  g_console->write_stderr(text);
}

}  // namespace kestrun::host
