#include "scanner/core/gitingest_preprocessor/digest_parser.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "host/console.h"
#include "host/interrupt.h"
#include "lang/errors.h"
#include "lang/file_descriptor.h"
#include "lang/regular_file.h"
#include "lang/utf8.h"
#include "scanner/core/gitingest_preprocessor/primitives.h"

namespace kestrun::scanner::gitingest_preprocessor {

namespace {

// An OS failure while reading, carrying the text the interpreter would show for it.
struct ReadFailure {
  int error_number;
  std::string text;
};

// Length of the valid UTF-8 sequence at `i`, 0 when the bytes there can never form one, or nullopt
// when they are a valid beginning cut off by the end of the buffer.
std::optional<size_t> utf8_sequence_length(std::string_view bytes, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates in strict UTF-8
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) return std::nullopt;
    unsigned char low = k == 1 ? second_low : 0x80;
    unsigned char high = k == 1 ? second_high : 0xBF;
    if (byte(i + k) < low || byte(i + k) > high) return 0;
  }
  return length;
}

// Turns the digest's lines into {path: text}, keeping only the current file's text.
class DigestAssembler {
 public:
  void take_line(std::string_view line) {
    if (!line.empty() && !kMayBeSpecial[static_cast<unsigned char>(line[0])]) {
      append_line(line);  // the usual text line, told apart by its first byte
      return;
    }
    if (line.starts_with("FILE: ")) {
      store_current();
      current_path_ = std::string(line.substr(6));
      current_text_.clear();
      current_has_lines_ = false;
      return;
    }
    if (line.starts_with("=======") || line.starts_with("-------")) return;
    if (line.starts_with("Directory structure:") || line.starts_with("└── ") ||
        line.starts_with("├── ") || line.starts_with("│")) {
      return;
    }
    append_line(line);
  }

  lang::Value finish() {
    store_current();
    return std::move(files_);
  }

 private:
  // The first bytes of the line kinds that are not text: "FILE: ", the separators, the tree heading
  // and the tree drawing characters (all three begin with the byte 0xE2 in UTF-8).
  static constexpr std::array<bool, 256> kMayBeSpecial = [] {
    std::array<bool, 256> table{};
    for (unsigned char byte : std::array<unsigned char, 5>{'F', '=', '-', 'D', 0xE2}) {
      table[byte] = true;
    }
    return table;
  }();

  void append_line(std::string_view line) {
    if (!current_path_) return;
    if (current_has_lines_) current_text_.push_back('\n');
    current_text_.append(line);
    current_has_lines_ = true;
  }

  void store_current() {
    if (current_path_) files_[*current_path_] = std::move(current_text_);
    current_text_.clear();
  }

  lang::Value files_ = lang::Value::dict();
  std::optional<std::string> current_path_;
  std::string current_text_;
  bool current_has_lines_ = false;
};

// Decodes UTF-8 dropping what is not valid and splits lines as text-mode reading does (CR LF, CR
// and LF all end a line), feeding complete lines to the assembler.
class LineReader {
 public:
  explicit LineReader(DigestAssembler& sink) : sink_(sink) {}

  void feed(std::string_view chunk, bool at_end) {
    pending_.append(chunk);
    std::string_view bytes = pending_;
    // The next line feed and carriage return, each looked up again only once passed, so that a
    // line broken into many pieces by non-ASCII characters is still read once.
    auto next_of = [&](char byte, size_t& known, size_t from) {
      if (known < from) known = std::min(bytes.find(byte, from), bytes.size());
      return known;
    };
    size_t next_lf = std::min(bytes.find('\n'), bytes.size());
    size_t next_cr = std::min(bytes.find('\r'), bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\r') {
        end_line();
        after_cr_ = true;
        ++i;
        continue;
      }
      if (bytes[i] == '\n') {
        if (!after_cr_) end_line();
        after_cr_ = false;
        ++i;
        continue;
      }
      if (static_cast<unsigned char>(bytes[i]) < 0x80) {
        // Plain ASCII up to the line end or the next other character, in one piece.
        size_t line_end = std::min(next_of('\n', next_lf, i), next_of('\r', next_cr, i));
        size_t length = lang::utf8::ascii_prefix_length(bytes.substr(i, line_end - i));
        if (line_.empty() && i + length == line_end && line_end < bytes.size()) {
          // A whole line, the usual case: handed over as it stands, with its line end.
          sink_.take_line(bytes.substr(i, length));
          after_cr_ = bytes[line_end] == '\r';
          i = line_end + 1;
          continue;
        }
        take_text(bytes.substr(i, length));
        i += length;
        continue;
      }
      std::optional<size_t> length = utf8_sequence_length(bytes, i);
      if (!length) {
        if (!at_end) break;  // finish the sequence with the next chunk
        i = bytes.size();    // a cut-off sequence at the end is dropped
        break;
      }
      if (*length == 0) {
        ++i;  // dropped without a trace
        continue;
      }
      take_text(bytes.substr(i, *length));
      i += *length;
    }
    pending_.erase(0, i);
    if (at_end && !line_.empty()) end_line();
  }

 private:
  void take_text(std::string_view text) {
    after_cr_ = false;
    line_.append(text);
  }

  void end_line() {
    sink_.take_line(line_);
    line_.clear();
  }

  DigestAssembler& sink_;
  std::string pending_;
  std::string line_;
  bool after_cr_ = false;
};

// Reads and assembles the digest, or reports why it could not. Only a regular file is read: a
// FIFO of that name would block the run.
std::optional<ReadFailure> read_digest(std::string_view txt_path, DigestAssembler& assembler) {
  std::optional<lang::FileDescriptor> opened;
  try {
    opened.emplace(lang::open_regular_file(txt_path));
  } catch (const lang::OsError& error) {
    return ReadFailure{error.error_number(), error.what()};
  } catch (const lang::PyError& error) {  // a name the system cannot take
    return ReadFailure{0, error.what()};
  }
  const lang::FileDescriptor& fd = *opened;

  LineReader reader(assembler);
  std::string buffer(1 << 16, '\0');
  while (true) {
    host::poll_interrupt();
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      return ReadFailure{error_number, "[Errno " + std::to_string(error_number) + "] " +
                                           std::strerror(error_number)};
    }
    reader.feed(std::string_view(buffer.data(), static_cast<size_t>(got)), got == 0);
    if (got == 0) return std::nullopt;
  }
}

}  // namespace

lang::Value parse_gitingest_output(std::string_view txt_path) {
  DigestAssembler assembler;
  if (std::optional<ReadFailure> failure = read_digest(txt_path, assembler)) {
    if (failure->error_number == ENOENT) {
      host::print_out("Error: Gitingest file '" + std::string(txt_path) + "' not found.");
    } else {
      host::print_out("Error parsing Gitingest file: " + failure->text);
    }
    throw lang::SystemExit(lang::Value(1));
  }
  lang::Value files = assembler.finish();
  debug_print("[GITINGEST] Parsed " + std::to_string(files.as_dict().size()) +
              " files from Gitingest output");
  return files;
}

}  // namespace kestrun::scanner::gitingest_preprocessor
