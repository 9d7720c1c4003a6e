// One depth-first walk over lists, tuples and dicts for the writers of nested values
// (repr, json), kept on an explicit stack so that deep values cannot exhaust the C++ one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "host/interrupt.h"
#include "lang/repr.h"
#include "lang/value.h"

namespace kestrun::lang {

// The visitor writes; the walk decides the order of its calls:
//   void scalar(const Value& v)             anything but a list, tuple or dict
//   [[noreturn]] void too_deep(const Value& opening, const std::vector<const Value*>& open)
//                                           kMaxNestingDepth containers are open already
//   bool open(const Value& c, size_t size)  false: `c` was written whole, its items are skipped
//   void before_item(bool first, size_t depth)
//   void key(const std::string& key)        a dict entry's key, before its value
//   void close(const Value& c, size_t size, size_t depth)
// `depth` counts the containers that stay open around the item or closing bracket.
template <typename Visitor>
class ContainerWalk {
 public:
  // With `sort_keys`, dict entries come in key order: byte order of UTF-8 is code-point
  // order, which is how the interpreter sorts str.
  ContainerWalk(Visitor& visitor, bool sort_keys) : visitor_(visitor), sort_keys_(sort_keys) {}

  void run(const Value& root) {
    visit(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.end) {
        close(top);
        continue;
      }
      if (++items_walked_ % kItemsPerPoll == 0) host::poll_interrupt();
      visitor_.before_item(top.next == top.begin, stack_.size());
      const Value* item;
      if (top.value->is_dict()) {
        const Dict::Entry* entry = dict_entries_[top.next++];
        visitor_.key(entry->key);
        item = &entry->value;
      } else {
        item = &items_of(*top.value)[top.next++];
      }
      visit(*item);  // may grow stack_: `top` is not used after this
    }
  }

 private:
  struct Frame {
    const Value* value;
    size_t begin;  // dicts: positions in dict_entries_; lists and tuples: item indices
    size_t next;
    size_t end;
  };

  // Enough items for the poll's cost to vanish, few enough to take well under a millisecond.
  static constexpr size_t kItemsPerPoll = 1024;

  static const List& items_of(const Value& v) { return v.is_tuple() ? v.as_tuple() : v.as_list(); }

  void visit(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::List:
      case Value::Kind::Tuple:
      case Value::Kind::Dict:
        open(v);
        return;
      default:
        visitor_.scalar(v);
    }
  }

  void open(const Value& v) {
    if (stack_.size() >= kMaxNestingDepth) {
      std::vector<const Value*> open_containers;
      for (const Frame& frame : stack_) open_containers.push_back(frame.value);
      visitor_.too_deep(v, open_containers);
    }
    bool is_dict = v.is_dict();
    size_t size = is_dict ? v.as_dict().size() : items_of(v).size();
    if (!visitor_.open(v, size)) return;
    if (!is_dict) {
      stack_.push_back(Frame{&v, 0, 0, size});
      return;
    }
    size_t begin = dict_entries_.size();
    for (const auto& entry : v.as_dict()) dict_entries_.push_back(&entry);
    if (sort_keys_) {
      std::sort(dict_entries_.begin() + static_cast<std::ptrdiff_t>(begin), dict_entries_.end(),
                [](const Dict::Entry* a, const Dict::Entry* b) { return a->key < b->key; });
    }
    stack_.push_back(Frame{&v, begin, begin, dict_entries_.size()});
  }

  void close(const Frame& frame) {
    const Value& v = *frame.value;
    size_t size = frame.end - frame.begin;
    if (v.is_dict()) dict_entries_.resize(frame.begin);
    stack_.pop_back();
    visitor_.close(v, size, stack_.size());
  }

  Visitor& visitor_;
  bool sort_keys_;
  std::vector<Frame> stack_;
  std::vector<const Dict::Entry*> dict_entries_;
  size_t items_walked_ = 0;
};

}  // namespace kestrun::lang
