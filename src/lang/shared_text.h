// Immutable text shared by reference, as the interpreter shares one str object: a document
// that names one long text many times holds it once, and so does every copy made of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrun::lang {

class SharedText {
 public:
  SharedText() : text_(no_text()) {}
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}

  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }
  operator std::string_view() const { return *text_; }
  bool empty() const { return text_->empty(); }
  size_t size() const { return text_->size(); }
  // The same shared text (not merely equal content): Python's `is`.
  bool same(const SharedText& other) const { return text_ == other.text_; }
  const void* identity() const { return text_.get(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || *a.text_ == *b.text_;
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return *a.text_ == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return *a.text_ == b; }
  friend bool operator==(const SharedText& a, const char* b) { return *a.text_ == b; }

 private:
  static const std::shared_ptr<const std::string>& no_text() {
    static const auto text = std::make_shared<const std::string>();
    return text;
  }
  std::shared_ptr<const std::string> text_;
};

// Numbers texts by content; a text met again by reference is numbered without reading its
// characters, so one long text named many times is hashed once.
class TextNumbering {
 public:
  // The number of the text's content (0, 1, ... in order of first sight), and whether the
  // content is new.
  std::pair<uint32_t, bool> number(const SharedText& text) {
    if (const auto known = by_identity_.find(text.identity()); known != by_identity_.end()) {
      return {known->second, false};
    }
    const auto [found, added] =
        by_content_.emplace(text.str(), static_cast<uint32_t>(by_content_.size()));
    by_identity_.emplace(text.identity(), found->second);
    held_.push_back(text);
    return {found->second, added};
  }

 private:
  std::unordered_map<const void*, uint32_t> by_identity_;
  std::unordered_map<std::string_view, uint32_t> by_content_;  // views into held_
  std::vector<SharedText> held_;
};

}  // namespace kestrun::lang
