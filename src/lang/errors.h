// C++ errors that surface in Python as the interpreter's own exception classes or as
// the package's error classes (kestrun.common.exceptions).
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::lang {

namespace utf8 {
struct DecodeFailure;
}

// Built-in exception classes the core raises, mapped one-to-one by the bindings.
enum class PyErrorKind {
  Exception,
  ValueError,
  KeyError,
  TypeError,
  IndexError,
  AttributeError,
  RuntimeError,
  RecursionError,
  MemoryError,
  NotImplementedError,
  UnicodeError,       // raised as UnicodeCodecError below, which says what failed where
  OSError,            // use OsError below when an errno is known
  FileNotFoundError,  // with a message of its own, no errno
};

// The message is kept whole beside what(), which a NUL byte (from a path, say) would cut short.
class PyError : public std::runtime_error {
 public:
  PyError(PyErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind), message_(message) {}
  PyErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  PyErrorKind kind_;
  std::string message_;
};

// UnicodeDecodeError and UnicodeEncodeError(encoding, object, start, end, reason): `object` is
// the bytes being decoded or the text being encoded (UTF-8, lone surrogates kept); start and end
// count its bytes when decoding and its code points when encoding. The message is the codec's
// ("'utf-8' codec can't decode byte 0xff in position 3: invalid start byte").
class UnicodeCodecError : public PyError {
 public:
  bool decoding() const { return decoding_; }
  const std::string& encoding() const { return encoding_; }
  const std::string& object() const { return *object_; }
  size_t start() const { return start_; }
  size_t end() const { return end_; }
  const std::string& reason() const { return reason_; }

 protected:
  UnicodeCodecError(bool decoding, std::string encoding, std::string object, size_t start,
                    size_t end, std::string reason);

 private:
  bool decoding_;
  std::string encoding_;
  std::shared_ptr<const std::string> object_;  // a whole file, maybe: copies share it
  size_t start_;
  size_t end_;
  std::string reason_;
};

class UnicodeDecodeError : public UnicodeCodecError {
 public:
  UnicodeDecodeError(std::string encoding, std::string object, size_t start, size_t end,
                     std::string reason)
      : UnicodeCodecError(true, std::move(encoding), std::move(object), start, end,
                          std::move(reason)) {}
  // Where the interpreter's UTF-8 decoder failed on (part of) `bytes`.
  UnicodeDecodeError(std::string_view bytes, const utf8::DecodeFailure& failure);
};

// bytes.decode("utf-8") as a check: UnicodeDecodeError where the bytes are not UTF-8.
void require_utf8(std::string_view bytes);

class UnicodeEncodeError : public UnicodeCodecError {
 public:
  UnicodeEncodeError(std::string encoding, std::string object, size_t start, size_t end,
                     std::string reason)
      : UnicodeCodecError(false, std::move(encoding), std::move(object), start, end,
                          std::move(reason)) {}
};

// OSError(errno, strerror, filename): the interpreter picks the subclass from errno
// (ENOENT gives FileNotFoundError) and its text reads "[Errno 2] No such file or directory: 'x'".
class OsError : public std::runtime_error {
 public:
  OsError(int error_number, std::string filename);
  OsError(int error_number, std::string strerror, std::string filename);
  int error_number() const { return errno_; }
  const std::string& strerror_text() const { return strerror_; }
  const std::string& filename() const { return filename_; }

 private:
  int errno_;
  std::string strerror_;
  std::string filename_;
};

// json.JSONDecodeError(msg, doc, pos): a ValueError whose text adds line and column.
class JsonDecodeError : public std::runtime_error {
 public:
  JsonDecodeError(std::string msg, std::string doc, size_t pos);
  const std::string& msg() const { return msg_; }
  const std::string& doc() const { return doc_; }
  size_t pos() const { return pos_; }

 private:
  std::string msg_;
  std::string doc_;
  size_t pos_;
};

// A request to end the process the way `sys.exit(code)` does: raised, never exit().
class SystemExit : public std::exception {
 public:
  explicit SystemExit(Value code) : code_(std::move(code)) {}
  const Value& code() const { return code_; }
  const char* what() const noexcept override { return "SystemExit"; }

 private:
  Value code_;
};

// An ordinary error of the interpreter (the Exception family) that arrived through a host
// service, with its text; the original is kept so that, when no core code handles it, the
// bindings raise it again as it was.
class HostError : public std::runtime_error {
 public:
  // Import: ImportError; Connection: the HTTP library's connection error; Configuration and
  // Scan: the package's ConfigurationError and ScanError.
  enum class Kind { Import, Connection, Configuration, Scan, Other };
  HostError(Kind kind, const std::string& text, std::string class_name, std::exception_ptr original)
      : std::runtime_error(text),
        kind_(kind),
        class_name_(std::move(class_name)),
        original_(std::move(original)) {}
  Kind kind() const { return kind_; }
  // What a line that reports the error shows: its text, or its class name when the error was
  // raised without one (the interpreter's MemoryError is), since a blank reason says nothing.
  std::string shown() const { return *what() != '\0' ? std::string(what()) : class_name_; }
  [[noreturn]] void rethrow_original() const { std::rethrow_exception(original_); }

 private:
  Kind kind_;
  std::string class_name_;
  std::exception_ptr original_;
};

// One of the package's error classes, by class name, with its keyword arguments.
class PackageError : public std::runtime_error {
 public:
  PackageError(std::string class_name, const std::string& message, Value keywords = Value::dict())
      : std::runtime_error(message),
        class_name_(std::move(class_name)),
        message_(message),
        keywords_(std::move(keywords)) {}
  const std::string& class_name() const { return class_name_; }
  const std::string& message() const { return message_; }
  const Value& keywords() const { return keywords_; }

 private:
  std::string class_name_;
  std::string message_;
  Value keywords_;
};

// The errors an `except Exception` of the interpreter would catch when they reach it: the core's
// own error types, errors of the interpreter carried as HostError, and an allocation failure
// (MemoryError). Exit requests and anything else pass such a guard.
bool is_ordinary_error(const std::exception& error);

// str(error) as the interpreter shows the error the binding turns it into; an allocation
// failure is the interpreter's MemoryError, whose text is empty.
std::string error_text(const std::exception& error);

}  // namespace kestrun::lang
