/*
 * Sends standard output and error to the installed Console, or to the process streams when none
 * is, and lets StdoutLastLine watchers see the standard-output text. Each watcher links to the one
 * it replaced, so they must end in the reverse order of their creation, and only the innermost
 * observes.
 */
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
StdoutLastLine* g_last_line = nullptr;

// A line longer than this is remembered by its end only; a stage's error line is far shorter.
constexpr size_t kRememberedLineLength = 4096;

// Keeps the last 4096 characters: a 5000-character line loses its first 904.
void keep_tail(std::string& text) {
  if (text.size() > kRememberedLineLength) text.erase(0, text.size() - kRememberedLineLength);
}

void to_stdout(std::string_view text) {
  if (g_last_line) g_last_line->observe(text);
  g_console->write_stdout(text);
}

}  // namespace

void set_console(Console* console) { g_console = console ? console : &g_stdio; }

void write_out(std::string_view text) { to_stdout(text); }
void write_err(std::string_view text) { g_console->write_stderr(text); }

void print_out(std::string_view line) {
  std::string text(line);
  text += '\n';
  to_stdout(text);
}

void print_err(std::string_view line) {
  std::string text(line);
  text += '\n';
  g_console->write_stderr(text);
}

StdoutLastLine::StdoutLastLine() : outer_(g_last_line) { g_last_line = this; }

StdoutLastLine::~StdoutLastLine() { g_last_line = outer_; }

// A line is complete only at its break; text after the last break stays in pending_ across calls,
// and a blank line (spaces, tabs or carriage returns only) leaves last_ as it was.
void StdoutLastLine::observe(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    pending_ += piece;
    keep_tail(pending_);
    if (end == std::string_view::npos) break;
    if (pending_.find_first_not_of(" \t\r") != std::string::npos) last_ = pending_;
    pending_.clear();
    start = end + 1;
  }
}

// An unfinished non-blank line wins over the last complete one.
std::string StdoutLastLine::line() const {
  if (pending_.find_first_not_of(" \t\r") != std::string::npos) return pending_;
  return last_;
}

}  // namespace kestrun::host
