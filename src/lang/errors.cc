#include "lang/errors.h"

#include <cstring>

namespace kestrun::lang {

namespace {

// JSONDecodeError's text: "msg: line L column C (char P)", line and column 1-based.
std::string json_error_text(const std::string& msg, const std::string& doc, size_t pos) {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < pos && i < doc.size(); ++i) {
    if (doc[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return msg + ": line " + std::to_string(line) + " column " +
         std::to_string(pos - line_start + 1) + " (char " + std::to_string(pos) + ")";
}

}  // namespace

OsError::OsError(int error_number, std::string filename)
    : OsError(error_number, std::strerror(error_number), std::move(filename)) {}

OsError::OsError(int error_number, std::string strerror, std::string filename)
    : std::runtime_error("[Errno " + std::to_string(error_number) + "] " + strerror + ": '" +
                         filename + "'"),
      errno_(error_number),
      strerror_(std::move(strerror)),
      filename_(std::move(filename)) {}

JsonDecodeError::JsonDecodeError(std::string msg, std::string doc, size_t pos)
    : std::runtime_error(json_error_text(msg, doc, pos)),
      msg_(std::move(msg)),
      doc_(std::move(doc)),
      pos_(pos) {}

}  // namespace kestrun::lang
