// The ways a secret is written where it may be shown, each worked out once, when the secret is
// remembered or given, and kept small: what a pass over a text needs to find it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::common::secrets {

// The text with the hexadecimal digits of its "%XX" escapes (and of the escape a "%25" escapes)
// in upper case: an address reads "%2f" as "%2F", and people type either. Lengths and offsets
// stay as they were. Forms are looked for in this copy of a text.
std::string upper_escapes(std::string_view text);

// One written form of a secret, as a pass over a text finds it: its anchor (a piece of the
// form's copy with upper-case escapes) found by an automaton, then checked in place.
class FormPattern {
 public:
  FormPattern(std::string_view form, bool anywhere);

  // The offset in the form where the anchor stands.
  size_t anchor_at() const { return anchor_at_; }
  const std::string& anchor() const { return anchor_; }
  size_t size() const { return size_; }
  // Whether the rule of its secret hides it wherever it stands, not only as a value.
  bool anywhere() const { return anywhere_; }

  // Whether the form stands at `at` of `text`, given that its anchor stands there in the copy
  // with upper-case escapes; `hashes()` gives that copy's PieceHash, made when first needed.
  template <typename Hashes>
  bool stands_at(std::string_view text, size_t at, Hashes&& hashes) const {
    for (size_t i = 0; i < edge_count_; ++i) {
      const Edge& edge = edges_[i];
      const char shown = text[at + edge.offset];
      if (shown == edge.byte) continue;
      if (!edge.escape_digit || upper_hex(shown) != edge.upper) return false;
    }
    return middle_size_ <= anchor_.size() ||
           hashes()(at + middle_at_, middle_size_, middle_power_) == middle_hash_;
  }

  // Told apart from the other forms of a secret by these alone.
  bool operator==(const FormPattern& other) const;

 private:
  // A byte of the form whose match depends on what stands around it in the text: the first
  // four (a "%" or "%25" before the form makes escapes of them) and the last (a hex digit after
  // it does).
  struct Edge {
    uint32_t offset;
    char byte;
    char upper;
    bool escape_digit;  // a digit of one of the form's own escapes: either case matches
  };
  static char upper_hex(char c);

  size_t size_;
  size_t anchor_at_;
  std::string anchor_;
  // The piece between the first edges and the last, which the anchor ends.
  size_t middle_at_;
  size_t middle_size_;
  // When the anchor is less than the middle: its hash, and PieceHash::power(middle_size_).
  uint64_t middle_hash_ = 0;
  uint64_t middle_power_ = 0;
  std::array<Edge, 5> edges_{};
  size_t edge_count_ = 0;
  bool anywhere_;
};

// A polynomial hash of the pieces of a text, with a base drawn when the process starts: no text
// picks its collisions. Equal hashes of a form's middle and a piece of text stand for equality.
class PieceHash {
 public:
  explicit PieceHash(std::string_view text);
  // The hash of text[begin, begin + size); `power` is power(size).
  uint64_t operator()(size_t begin, size_t size, uint64_t power) const;
  static uint64_t power(size_t size);

 private:
  std::vector<uint64_t> prefix_;
};

// A secret and the patterns of the ways it is written, each distinct form once.
class SecretForms {
 public:
  // Written are the secret; what it stands for decoded, when it was taken encoded from an
  // address; and the secret trimmed of white space, which a server strips and a program may too.
  explicit SecretForms(std::string secret);

  const std::string& secret() const { return secret_; }
  const std::vector<FormPattern>& patterns() const { return patterns_; }

 private:
  std::string secret_;
  std::vector<FormPattern> patterns_;
};

}  // namespace kestrun::common::secrets
