// A dynamic value with the interpreter's semantics: lists and dicts are shared by
// reference, dicts keep insertion order and setting an existing key keeps its place.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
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

  bool as_bool() const { return std::get<bool>(data_); }
  int64_t as_int() const { return std::get<int64_t>(data_); }
  const BigInt& as_bigint() const { return std::get<BigInt>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_str() const { return std::get<std::string>(data_); }
  std::string& as_str() { return std::get<std::string>(data_); }
  List& as_list() const { return *std::get<std::shared_ptr<List>>(data_); }
  Dict& as_dict() const { return *std::get<std::shared_ptr<Dict>>(data_); }
  const List& as_tuple() const { return std::get<std::shared_ptr<Tuple>>(data_)->items; }
  const std::shared_ptr<List>& list_ptr() const { return std::get<std::shared_ptr<List>>(data_); }
  const std::shared_ptr<Dict>& dict_ptr() const { return std::get<std::shared_ptr<Dict>>(data_); }
  const std::shared_ptr<Tuple>& tuple_ptr() const {
    return std::get<std::shared_ptr<Tuple>>(data_);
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
  std::variant<std::monostate, bool, int64_t, BigInt, double, std::string, std::shared_ptr<List>,
               std::shared_ptr<Dict>, std::shared_ptr<Tuple>>
      data_;
};

// The name of the value's Python type: "NoneType", "bool", "int", "float", "str", "list",
// "dict" or "tuple".
const char* type_name(const Value& value);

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
      while (i_ < entries_->size() && !(*live_)[i_]) ++i_;
    }
    const std::vector<Entry>* entries_;
    const std::vector<bool>* live_;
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
  bool erase(std::string_view key);
  // Removes and returns the value, or the fallback when absent (dict.pop).
  Value pop(std::string_view key, Value fallback = Value());
  void clear();

  const_iterator begin() const { return const_iterator(&entries_, &live_, 0); }
  const_iterator end() const { return const_iterator(&entries_, &live_, entries_.size()); }
  std::vector<std::string> keys() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Records are mostly small: their keys are found by a scan of the entries, and the hash
  // index, which costs an allocation per key, is built only once a dict grows this large.
  static constexpr size_t kIndexedFrom = 32;
  static constexpr size_t kAbsent = static_cast<size_t>(-1);
  size_t position(std::string_view key) const;
  void build_index();
  void compact();

  std::vector<Entry> entries_;
  std::vector<bool> live_;
  size_t size_ = 0;
  bool indexed_ = false;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

}  // namespace kestrun::lang
