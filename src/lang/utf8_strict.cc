#include <algorithm>

#include "host/interrupt.h"
#include "lang/utf8.h"

namespace kestrun::lang::utf8 {

namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return low <= byte && byte <= high;
}

// The bounds the second byte of a sequence must keep: they exclude overlong forms,
// surrogates and code points past U+10FFFF, as the interpreter's decoder does.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// The length of the well-formed sequence at `i`, or 0 when the bytes there are not one.
size_t well_formed_length(std::string_view bytes, size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return 1;
  const size_t length = in(lead, 0xC2, 0xDF)   ? 2
                        : in(lead, 0xE0, 0xEF) ? 3
                        : in(lead, 0xF0, 0xF4) ? 4
                                               : 0;
  if (length == 0 || i + length > bytes.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[i + k]);
    const auto [low, high] =
        k == 1 ? second_byte_range(lead) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
    if (!in(byte, low, high)) return 0;
  }
  return length;
}

// One call of the interpreter's UTF-8 decoder on `input`. Unless `final`, a sequence cut short
// by the end of the input is left for the next call, as is a surrogate's first two bytes
// (which the decoder refuses only once it sees what follows them).
struct DecoderStep {
  size_t decoded = 0;
  std::optional<DecodeFailure> failure;
};

DecoderStep failed(size_t start, size_t end, const char* reason) {
  return {start, DecodeFailure{0, 0, start, end, reason}};
}

DecoderStep decode_step(std::string_view input, bool final) {
  const size_t n = input.size();
  size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(input[i]);
    if (lead < 0x80) {
      i += ascii_prefix_length(input.substr(i));
      continue;
    }
    const size_t length = in(lead, 0xC2, 0xDF)   ? 2
                          : in(lead, 0xE0, 0xEF) ? 3
                          : in(lead, 0xF0, 0xF4) ? 4
                                                 : 0;
    if (length == 0) return failed(i, i + 1, "invalid start byte");
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= n) return final ? failed(i, n, "unexpected end of data") : DecoderStep{i, {}};
      const auto byte = static_cast<unsigned char>(input[i + k]);
      const auto [low, high] =
          k == 1 ? second_byte_range(lead) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
      if (in(byte, low, high)) continue;
      if (!final && lead == 0xED && k == 1 && i + 2 == n && in(byte, 0xA0, 0xBF)) {
        return DecoderStep{i, {}};
      }
      return failed(i, i + k, "invalid continuation byte");
    }
    i += length;
  }
  return DecoderStep{n, {}};
}

std::optional<DecodeFailure> located(DecodeFailure failure, size_t input_begin, size_t input_end) {
  failure.input_begin = input_begin;
  failure.input_end = input_end;
  return failure;
}

}  // namespace

std::string decode_surrogateescape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    if (const size_t length = well_formed_length(bytes, i)) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      append(out, 0xDC00 + static_cast<unsigned char>(bytes[i++]));
    }
  }
  return out;
}

std::string encode_surrogateescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = next(text, i);
    if (c >= 0xDC80 && c <= 0xDCFF && i - start == 3) {
      out += static_cast<char>(c - 0xDC00);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::optional<DecodeFailure> strict_decode_error(std::string_view bytes) {
  // A megabyte at a time, so that Ctrl-C ends the check of a large file.
  constexpr size_t kSliceSize = size_t{1} << 20;
  size_t pending = 0;  // the first byte not decoded yet
  while (true) {
    host::poll_interrupt();
    const size_t slice_end = std::min(pending + kSliceSize, bytes.size());
    const bool last = slice_end == bytes.size();
    DecoderStep step = decode_step(bytes.substr(pending, slice_end - pending), last);
    if (step.failure) {
      step.failure->start += pending;
      step.failure->end += pending;
      return located(*step.failure, 0, bytes.size());
    }
    if (last) return std::nullopt;
    pending += step.decoded;
  }
}

std::optional<DecodeFailure> line_reading_decode_error(std::string_view bytes) {
  constexpr size_t kReadSize = 8192;  // the text reader's chunk size
  size_t pending = 0;                 // the first byte not decoded yet
  for (size_t read_end = 0; read_end < bytes.size();) {
    host::poll_interrupt();
    read_end = std::min(read_end + kReadSize, bytes.size());
    const DecoderStep step = decode_step(bytes.substr(pending, read_end - pending), false);
    if (step.failure) return located(*step.failure, pending, read_end);
    pending += step.decoded;
  }
  // The empty read at the end of the file tells the decoder that nothing follows.
  const DecoderStep step = decode_step(bytes.substr(pending), true);
  if (step.failure) return located(*step.failure, pending, bytes.size());
  return std::nullopt;
}

}  // namespace kestrun::lang::utf8
