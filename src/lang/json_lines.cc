#include "lang/json_lines.h"

#include <string>

#include "host/interrupt.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

template <typename Visit>
void for_each_text_line(std::string_view text, Visit visit) {
  size_t line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    // Two vectorised searches; find_first_of tests each byte against the set one call at a time.
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const size_t carriage_return = text.substr(start, end - start).find('\r');
    if (carriage_return != std::string_view::npos) end = start + carriage_return;
    host::poll_interrupt();
    visit(++line_number, text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// The lines a reader has passed on when decoding stops after `decoded`: those ended by a line
// break, where a final "\r" does not count yet (a "\n" may follow it).
std::string_view finished_lines(std::string_view decoded) {
  if (decoded.ends_with('\r')) decoded.remove_suffix(1);
  const size_t last_break = decoded.find_last_of("\r\n");
  if (last_break == std::string_view::npos) return {};
  return decoded.substr(0, last_break + 1);
}

// str.strip() of a line; a record line starts and ends with a bracket, so it is its own result
// and needs no copy.
std::string_view without_white_space_ends(std::string_view line, std::string& copy) {
  const auto plain = [](char c) { return c > ' ' && c < 0x7f; };
  if (!line.empty() && plain(line.front()) && plain(line.back())) return line;
  copy = text::strip(line);
  return copy;
}

}  // namespace

void for_each_json_line(std::string_view path, const std::function<void(size_t, Value)>& record,
                        const std::function<void(size_t, const JsonDecodeError&)>& invalid,
                        const std::function<bool(std::string_view)>& unread) {
  const std::string text = path::read_file(path);
  const std::optional<utf8::DecodeFailure> failure = utf8::line_reading_decode_error(text);
  const std::string_view readable =
      failure ? finished_lines(std::string_view(text).substr(0, failure->input_begin)) : text;
  std::string stripped_copy;
  for_each_text_line(readable, [&](size_t line_number, std::string_view line) {
    const std::string_view stripped = without_white_space_ends(line, stripped_copy);
    if (stripped.empty() || (unread && unread(stripped))) return;
    Value parsed;
    try {
      parsed = json_loads(stripped);
    } catch (const JsonDecodeError& error) {
      invalid(line_number, error);
      return;
    }
    record(line_number, std::move(parsed));
  });
  if (failure) throw UnicodeDecodeError(text, *failure);
}

}  // namespace kestrun::lang
