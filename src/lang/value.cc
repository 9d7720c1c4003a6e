/*
 * Implements the dynamic Value and the ordered Dict it refers to. A Value holds one alternative of
 * a variant: scalars and strings directly, containers through shared pointers, so copies of a
 * Value share one container. Equality and truthiness switch on the kind. Dict keeps entries in
 * insertion order in a vector and marks erased ones dead in a bitmap created on first erase. It
 * finds keys by linear scan below 32 entries, and above that through an open-addressing index of
 * entry positions that insertion, erasure and compaction keep in step.
 */
#include "lang/value.h"

#include <charconv>
#include <limits>

#include "lang/errors.h"
#include "lang/int_arithmetic.h"

namespace kestrun::lang {

namespace {

std::string decimal_of(unsigned long long u) { return std::to_string(u); }

}  // namespace

// Every case throws. The message follows the use the expected kind implies, and an unlisted kind,
// such as Bool, gets the bool message.
void Value::raise_wrong_kind(Kind expected) const {
  const std::string type = std::string("'") + type_name(*this) + "' object";
  switch (expected) {
    case Kind::List:
    case Kind::Tuple:
      throw PyError(PyErrorKind::TypeError, type + " is not iterable");
    case Kind::Dict:
      throw PyError(PyErrorKind::TypeError, type + " is not subscriptable");
    case Kind::Int:
    case Kind::BigInt:
      throw PyError(PyErrorKind::TypeError, type + " cannot be interpreted as an integer");
    case Kind::Float:
      throw PyError(PyErrorKind::TypeError,
                    std::string("must be real number, not ") + type_name(*this));
    case Kind::Str:
      throw PyError(PyErrorKind::TypeError, std::string("expected str, not ") + type_name(*this));
    default:
      throw PyError(PyErrorKind::TypeError, std::string("expected bool, not ") + type_name(*this));
  }
}

Value::Value(unsigned long i) : Value(static_cast<unsigned long long>(i)) {}

Value::Value(unsigned long long i) {
  // Values up to INT64_MAX stay 64-bit; larger ones become BigInt text, e.g. 2^64-1 as
  // "18446744073709551615".
  if (i <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
    data_ = static_cast<int64_t>(i);
  } else {
    data_ = BigInt{decimal_of(i)};
  }
}

Value Value::list(List items) { return Value(std::make_shared<List>(std::move(items))); }
Value Value::dict() { return Value(std::make_shared<Dict>()); }
Value Value::tuple(List items) { return Value(std::make_shared<Tuple>(Tuple{std::move(items)})); }

Value Value::int_from_decimal(std::string_view decimal) {
  int64_t parsed = 0;
  auto [end, ec] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), parsed);
  // Any text that from_chars reads whole into int64_t, leading zeros included, takes this path;
  // what remains, such as an out-of-range number, is normalised below.
  if (ec == std::errc() && end == decimal.data() + decimal.size()) return Value(parsed);
  // Normalise "-0..." / leading zeros so equal numbers have equal text.
  std::string text(decimal);
  bool negative = !text.empty() && text[0] == '-';
  size_t first = negative ? 1 : 0;
  size_t nonzero = text.find_first_not_of('0', first);
  std::string digits = nonzero == std::string::npos ? "0" : text.substr(nonzero);
  if (digits == "0") return Value(0);
  return Value(BigInt{(negative ? "-" : "") + digits});
}

const void* Value::identity() const {
  switch (kind()) {
    case Kind::List:
      return list_ptr().get();
    case Kind::Dict:
      return dict_ptr().get();
    case Kind::Tuple:
      return tuple_ptr().get();
    default:
      return nullptr;
  }
}

bool operator==(const Value& a, const Value& b) {
  // Exact as the interpreter's, whatever the ints' size: 2**64 == 2.0**64.
  if (is_number(a) && is_number(b)) return compare_numbers(a, b) == 0;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::None:
      return true;
    case Value::Kind::Str:
      return a.as_str() == b.as_str();
    case Value::Kind::List:
      return a.identity() == b.identity() || a.as_list() == b.as_list();
    case Value::Kind::Tuple:
      return a.identity() == b.identity() || a.as_tuple() == b.as_tuple();
    case Value::Kind::Dict: {
      if (a.identity() == b.identity()) return true;
      const Dict& da = a.as_dict();
      const Dict& db = b.as_dict();
      if (da.size() != db.size()) return false;
      // Sizes match and every key of `a` is found in `b` with an equal value, so insertion order
      // does not matter.
      for (const auto& entry : da) {
        const Value* other = db.find(entry.key);
        if (!other || !(entry.value == *other)) return false;
      }
      return true;
    }
    default:
      return false;  // numbers handled above
  }
}

Value::operator bool() const {
  switch (kind()) {
    case Kind::None:
      return false;
    case Kind::Bool:
      return as_bool();
    case Kind::Int:
      return as_int() != 0;
    case Kind::BigInt:
      return true;  // never zero: normalised
    case Kind::Float:
      return as_float() != 0.0;
    case Kind::Str:
      return !as_str().empty();
    case Kind::List:
      return !as_list().empty();
    case Kind::Dict:
      return !as_dict().empty();
    case Kind::Tuple:
      return !as_tuple().empty();
  }
  return false;
}

Value& Value::operator[](std::string_view key) { return as_dict()[key]; }

const Value* Value::get(std::string_view key) const {
  if (!is_dict()) return nullptr;
  return as_dict().find(key);
}

Value Value::get_or(std::string_view key, Value fallback) const {
  const Value* found = get(key);
  return found ? *found : fallback;
}

Dict::Dict(std::initializer_list<std::pair<std::string, Value>> items) {
  for (const auto& [key, value] : items) set(key, value);
}

// Probes linearly from the key's hash, masked to the power-of-two table size. Erased slots are
// stepped over, so keys placed past them are still reached. The loop ends at a free slot, which
// the half-full limit keeps in the table.
size_t Dict::slot_of(std::string_view key) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = std::hash<std::string_view>{}(key)&mask;; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    if (held == kFreeSlot) return slot;
    if (held != kErasedSlot && entries_[held - 2].key == key) return slot;
  }
}

size_t Dict::position(std::string_view key) const {
  if (!slots_.empty()) {
    const uint32_t held = slots_[slot_of(key)];
    return held == kFreeSlot ? kAbsent : held - 2;
  }
  // Without an index, the entries are scanned in order, and dead entries are skipped only once the
  // bitmap exists.
  const bool all_live = live_.empty();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if ((all_live || live_[i]) && entries_[i].key == key) return i;
  }
  return kAbsent;
}

void Dict::index_entry(size_t at) {
  slots_[slot_of(entries_[at].key)] = static_cast<uint32_t>(at + 2);
}

void Dict::build_index() {
  size_t capacity = 32;
  while (capacity < 2 * (entries_.capacity() + 1)) capacity *= 2;
  slots_.assign(capacity, kFreeSlot);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (live_.empty() || live_[i]) index_entry(i);
  }
}

Value* Dict::find(std::string_view key) {
  size_t at = position(key);
  return at == kAbsent ? nullptr : &entries_[at].value;
}

const Value* Dict::find(std::string_view key) const {
  size_t at = position(key);
  return at == kAbsent ? nullptr : &entries_[at].value;
}

void Dict::set(std::string_view key, Value value) { (*this)[key] = std::move(value); }

void Dict::insert_or_assign(std::string key, Value value) {
  value_for(key, &key) = std::move(value);
}

Value& Dict::operator[](std::string_view key) { return value_for(key, nullptr); }

Value& Dict::value_for(std::string_view key, std::string* owned_key) {
  size_t free_slot = kAbsent;
  if (!slots_.empty()) {
    const size_t slot = slot_of(key);
    // slot_of returns either the key's slot or the free slot where the key belongs; the free one
    // is kept for the new entry.
    if (slots_[slot] != kFreeSlot) return entries_[slots_[slot] - 2].value;
    free_slot = slot;
  } else if (const size_t at = position(key); at != kAbsent) {
    return entries_[at].value;
  }
  // The owned key is moved only here, after every lookup, because `key` may view that same string.
  entries_.push_back(Entry{owned_key ? std::move(*owned_key) : std::string(key), Value()});
  if (!live_.empty()) live_.push_back(true);
  ++size_;
  // Erased slots count as used, so the table stays at most half full until it is rebuilt.
  if (free_slot != kAbsent && 2 * entries_.size() <= slots_.size()) {
    slots_[free_slot] = static_cast<uint32_t>(entries_.size() + 1);
  } else if (entries_.size() >= kIndexedFrom) {
    // Reached when the dict first reaches 32 entries or when the table would pass half full; the
    // fresh table has no erased slots.
    build_index();
  }
  return entries_.back().value;
}

bool Dict::erase(std::string_view key) {
  size_t at = position(key);
  if (at == kAbsent) return false;
  // The slot is marked erased rather than free, so probes for keys placed beyond it still continue
  // past it.
  if (!slots_.empty()) slots_[slot_of(key)] = kErasedSlot;
  if (live_.empty()) live_.assign(entries_.size(), true);
  live_[at] = false;
  // The dead entry stays in place so that later positions do not shift; its value is reset to
  // None.
  entries_[at].value = Value();
  --size_;
  // Example: with 40 entries and 19 live, 38 < 40 triggers compaction; dicts of 16 entries or
  // fewer are never compacted here.
  if (entries_.size() > 16 && size_ * 2 < entries_.size()) compact();
  return true;
}

Value Dict::pop(std::string_view key, Value fallback) {
  Value* found = find(key);
  if (!found) return fallback;
  // Moved out first, because erase resets the entry's value.
  Value taken = std::move(*found);
  erase(key);
  return taken;
}

void Dict::clear() {
  entries_.clear();
  live_.clear();
  slots_.clear();
  size_ = 0;
}

std::vector<std::string> Dict::keys() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const auto& entry : *this) out.push_back(entry.key);
  return out;
}

void Dict::compact() {
  std::vector<Entry> kept;
  kept.reserve(size_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Live entries move over in order, so iteration order survives while positions are renumbered;
    // the old index and bitmap no longer match and are dropped.
    if (live_[i]) kept.push_back(std::move(entries_[i]));
  }
  entries_ = std::move(kept);
  live_.clear();
  slots_.clear();
  if (entries_.size() >= kIndexedFrom) build_index();
}

}  // namespace kestrun::lang
