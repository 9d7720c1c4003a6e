// A dynamic value with the interpreter's semantics: lists and dicts are shared by
// reference, dicts keep insertion order and setting an existing key keeps its place.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kestrun::lang {

class Value;
class Dict;
using List = std::vector<Value>;

// An int beyond 64 bits, kept as its decimal text (optional leading "-").
struct BigInt {
  std::string decimal;
  bool operator==(const BigInt&) const = default;
};

// Tuples are lists that Python shows with parentheses; kept distinct for repr and json.
struct Tuple {
  List items;
};

class Value {
 public:
  enum class Kind { None, Bool, Int, BigInt, Float, Str, List, Dict, Tuple };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int i) : data_(static_cast<int64_t>(i)) {}
  Value(long i) : data_(static_cast<int64_t>(i)) {}
  Value(long long i) : data_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : data_(static_cast<int64_t>(i)) {}
  Value(unsigned long i);
  Value(unsigned long long i);
  Value(double d) : data_(d) {}
  Value(BigInt b) : data_(std::move(b)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::shared_ptr<List> l) : data_(std::move(l)) {}
  Value(std::shared_ptr<Dict> d) : data_(std::move(d)) {}
  Value(std::shared_ptr<Tuple> t) : data_(std::move(t)) {}

  // Fresh containers (new identity, like a Python literal).
  static Value list(List items = {});
  static Value dict();
  static Value tuple(List items);
  // An int from decimal text of any size (normalised to 64 bits when it fits).
  static Value int_from_decimal(std::string_view decimal);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_none() const { return kind() == Kind::None; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_bigint() const { return kind() == Kind::BigInt; }
  bool is_integral() const { return is_int() || is_bigint(); }  // bool excluded
  bool is_float() const { return kind() == Kind::Float; }
  bool is_str() const { return kind() == Kind::Str; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_dict() const { return kind() == Kind::Dict; }
  bool is_tuple() const { return kind() == Kind::Tuple; }

  // Used on the wrong kind, each raises the TypeError the interpreter gives for what the
  // accessor is used for: iterating a list or tuple, subscripting a dict, and so on.
  bool as_bool() const { return held<bool>(Kind::Bool); }
  int64_t as_int() const { return held<int64_t>(Kind::Int); }
  const BigInt& as_bigint() const { return held<BigInt>(Kind::BigInt); }
  double as_float() const { return held<double>(Kind::Float); }
  const std::string& as_str() const { return held<std::string>(Kind::Str); }
  std::string& as_str() { return const_cast<std::string&>(held<std::string>(Kind::Str)); }
  List& as_list() const { return *list_ptr(); }
  Dict& as_dict() const { return *dict_ptr(); }
  const List& as_tuple() const { return tuple_ptr()->items; }
  const std::shared_ptr<List>& list_ptr() const { return held<std::shared_ptr<List>>(Kind::List); }
  const std::shared_ptr<Dict>& dict_ptr() const { return held<std::shared_ptr<Dict>>(Kind::Dict); }
  const std::shared_ptr<Tuple>& tuple_ptr() const {
    return held<std::shared_ptr<Tuple>>(Kind::Tuple);
  }

  // Address of the shared container (list, dict, tuple), else nullptr: Python's `is`.
  const void* identity() const;

  // Python `==`: numbers compare across bool/int/float, containers element-wise.
  friend bool operator==(const Value& a, const Value& b);

  // Python truthiness.
  explicit operator bool() const;

  // Dict and list helpers that read like the Python they replace.
  Value& operator[](std::string_view key);       // dict: inserts None when absent
  const Value* get(std::string_view key) const;  // dict: nullptr when absent
  Value get_or(std::string_view key, Value fallback) const;
  void append(Value v) const { as_list().push_back(std::move(v)); }

 private:
  template <typename T>
  const T& held(Kind expected) const {
    if (const T* value = std::get_if<T>(&data_)) return *value;
    raise_wrong_kind(expected);
  }
  [[noreturn]] void raise_wrong_kind(Kind expected) const;

  std::variant<std::monostate, bool, int64_t, BigInt, double, std::string, std::shared_ptr<List>,
               std::shared_ptr<Dict>, std::shared_ptr<Tuple>>
      data_;
};

// The name of the value's Python type: "NoneType", "bool", "int", "float", "str", "list",
// "dict" or "tuple".
const char* type_name(const Value& value);

// The value, or None when there is none.
template <typename T>
Value or_none(const std::optional<T>& value) {
  return value ? Value(*value) : Value();
}

// Insertion-ordered string-keyed map; deletion keeps the order of the rest.
class Dict {
 public:
  struct Entry {
    std::string key;
    Value value;
  };

  class const_iterator {
   public:
    const_iterator(const std::vector<Entry>* entries, const std::vector<bool>* live, size_t i)
        : entries_(entries), live_(live), i_(i) {
      skip();
    }
    const Entry& operator*() const { return (*entries_)[i_]; }
    const Entry* operator->() const { return &(*entries_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    void skip() {
      if (live_->empty()) return;
      while (i_ < entries_->size() && !(*live_)[i_]) ++i_;
    }
    const std::vector<Entry>* entries_;
    const std::vector<bool>* live_;  // empty while every entry is live
    size_t i_;
  };

  Dict() = default;
  Dict(std::initializer_list<std::pair<std::string, Value>> items);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(std::string_view key) const { return position(key) != kAbsent; }
  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  // Sets the key, keeping its position when it already exists.
  void set(std::string_view key, Value value);
  Value& operator[](std::string_view key);
  // set() for a key the caller no longer needs (a reader's keys): no copy of the text.
  void insert_or_assign(std::string key, Value value);
  void reserve(size_t size) { entries_.reserve(size); }
  bool erase(std::string_view key);
  // Removes and returns the value, or the fallback when absent (dict.pop).
  Value pop(std::string_view key, Value fallback = Value());
  void clear();

  const_iterator begin() const { return const_iterator(&entries_, &live_, 0); }
  const_iterator end() const { return const_iterator(&entries_, &live_, entries_.size()); }
  std::vector<std::string> keys() const;

 private:
  // Records are mostly small: their keys are found by a scan of the entries, and the hash
  // index is built only once a dict grows this large.
  static constexpr size_t kIndexedFrom = 32;
  static constexpr size_t kAbsent = static_cast<size_t>(-1);
  // Index slots hold an entry position + 2; these two mark a free and an erased slot.
  static constexpr uint32_t kFreeSlot = 0;
  static constexpr uint32_t kErasedSlot = 1;
  size_t position(std::string_view key) const;
  // The slot of `key`, or of the free slot where it would go.
  size_t slot_of(std::string_view key) const;
  void index_entry(size_t at);
  void build_index();
  void compact();
  // The value of `key`, a new entry (with no value) when absent, whose key text is taken
  // from `owned_key` when given (it then holds the same text as `key`).
  Value& value_for(std::string_view key, std::string* owned_key);

  std::vector<Entry> entries_;
  std::vector<bool> live_;  // empty until the first erase
  size_t size_ = 0;
  // Open addressing over the entries (power-of-two size, at most half used); empty while the
  // dict is small. Keys are not copied into it.
  std::vector<uint32_t> slots_;
};

}  // namespace kestrun::lang
