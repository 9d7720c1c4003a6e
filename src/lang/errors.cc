/*
 * Builds the interpreter-style messages for the codec, OS and JSON errors declared in the header,
 * and classifies C++ exceptions for the bindings. The codec and JSON constructors format their
 * text once, through helpers that turn byte or code-point positions into the interpreter's
 * wording, and keep the raw arguments in fields beside it. require_utf8 runs the strict decoder
 * and turns a failure into a UnicodeDecodeError. is_ordinary_error names each accepted type by
 * dynamic_cast, so a new error type passes that guard until it is listed there.
 */
#include "lang/errors.h"

#include <cstdio>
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

// UnicodeDecodeError.__str__ and UnicodeEncodeError.__str__.
std::string codec_error_text(bool decoding, const std::string& encoding, const std::string& object,
                             size_t start, size_t end, const std::string& reason) {
  std::string text = "'" + encoding + "' codec can't " + (decoding ? "decode " : "encode ");
  char unit[16];
  // Any range other than exactly one unit is shown in the plural, with an inclusive end: start 3
  // and end 5 give "bytes in position 3-4".
  if (end != start + 1) {
    text += decoding ? "bytes" : "characters";
    return text + " in position " + std::to_string(start) + "-" + std::to_string(end - 1) + ": " +
           reason;
  }
  if (decoding) {
    // A start past the bytes shows as 0x00 rather than reading out of range.
    const auto byte = start < object.size() ? static_cast<unsigned char>(object[start]) : 0;
    std::snprintf(unit, sizeof unit, "byte 0x%02x", static_cast<unsigned>(byte));
  } else {
    // When encoding, start counts code points, so it is mapped to a byte offset before the
    // character is read.
    size_t at = utf8::byte_offset(object, start);
    const char32_t c = at < object.size() ? utf8::next(object, at) : 0;
    const char escape = c <= 0xff ? 'x' : c <= 0xffff ? 'u' : 'U';
    const int digits = c <= 0xff ? 2 : c <= 0xffff ? 4 : 8;
    std::snprintf(unit, sizeof unit, "'\\%c%0*x'", escape, digits, static_cast<unsigned>(c));
    text += "character ";
  }
  return text + unit + " in position " + std::to_string(start) + ": " + reason;
}

}  // namespace

// The base class is initialised before the fields, so the message is built from the arguments
// before they are moved into place.
UnicodeCodecError::UnicodeCodecError(bool decoding, std::string encoding, std::string object,
                                     size_t start, size_t end, std::string reason)
    : PyError(PyErrorKind::UnicodeError,
              codec_error_text(decoding, encoding, object, start, end, reason)),
      decoding_(decoding),
      encoding_(std::move(encoding)),
      object_(std::make_shared<const std::string>(std::move(object))),
      start_(start),
      end_(end),
      reason_(std::move(reason)) {}

// The object is only the bytes from failure.input_begin to input_end, not the whole input;
// failure.start and end pass through unchanged.
UnicodeDecodeError::UnicodeDecodeError(std::string_view bytes, const utf8::DecodeFailure& failure)
    : UnicodeDecodeError(
          "utf-8",
          std::string(bytes.substr(failure.input_begin, failure.input_end - failure.input_begin)),
          failure.start, failure.end, failure.reason) {}

void require_utf8(std::string_view bytes) {
  if (auto failure = utf8::strict_decode_error(bytes)) throw UnicodeDecodeError(bytes, *failure);
}

OsError::OsError(int error_number, std::string filename)
    : OsError(error_number, std::strerror(error_number), std::move(filename)) {}

OsError::OsError(int error_number, std::string strerror, std::string filename)
    : std::runtime_error("[Errno " + std::to_string(error_number) + "] " + strerror + ": " +
                         repr_str(filename)),
      errno_(error_number),
      strerror_(std::move(strerror)),
      filename_(std::move(filename)) {}

// As with the codec errors, the text is built before msg and doc are moved into the fields.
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
  // An allocation failure maps to MemoryError, whose text is empty; a PyError gives its whole
  // message rather than what().
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "";
  if (const auto* py_error = dynamic_cast<const PyError*>(&error)) return py_error->message();
  return error.what();
}

}  // namespace kestrun::lang
