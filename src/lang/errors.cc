#include "lang/errors.h"

#include <cstring>
#include <new>

#include "lang/repr.h"
#include "lang/utf8.h"

namespace kestrun::lang {

namespace {

// JSONDecodeError's text: "msg: line L column C (char P)", line and column 1-based, all
// counted in code points as the interpreter counts them.
std::string json_error_text(const std::string& msg, const std::string& doc, size_t pos) {
  size_t line = 1;
  size_t line_start = 0;  // code-point index where the line of `pos` starts
  size_t index = 0;
  for (size_t i = 0; index < pos && i < doc.size(); ++index) {
    if (utf8::next(doc, i) == '\n') {
      ++line;
      line_start = index + 1;
    }
  }
  return msg + ": line " + std::to_string(line) + " column " +
         std::to_string(pos - line_start + 1) + " (char " + std::to_string(pos) + ")";
}

}  // namespace

OsError::OsError(int error_number, std::string filename)
    : OsError(error_number, std::strerror(error_number), std::move(filename)) {}

OsError::OsError(int error_number, std::string strerror, std::string filename)
    : std::runtime_error("[Errno " + std::to_string(error_number) + "] " + strerror + ": " +
                         repr_str(filename)),
      errno_(error_number),
      strerror_(std::move(strerror)),
      filename_(std::move(filename)) {}

JsonDecodeError::JsonDecodeError(std::string msg, std::string doc, size_t pos)
    : std::runtime_error(json_error_text(msg, doc, pos)),
      msg_(std::move(msg)),
      doc_(std::move(doc)),
      pos_(pos) {}

bool is_ordinary_error(const std::exception& error) {
  return dynamic_cast<const PyError*>(&error) || dynamic_cast<const OsError*>(&error) ||
         dynamic_cast<const JsonDecodeError*>(&error) || dynamic_cast<const HostError*>(&error) ||
         dynamic_cast<const PackageError*>(&error) || dynamic_cast<const std::bad_alloc*>(&error);
}

std::string error_text(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "";
  if (const auto* py_error = dynamic_cast<const PyError*>(&error)) return py_error->message();
  return error.what();
}

}  // namespace kestrun::lang
