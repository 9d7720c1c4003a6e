/*
 * Implements the insertion-ordered import map. A vector keeps the entries in order, and a hash
 * index maps each joined key to its position in that vector.
 */
#include "scanner/core/ast_scanner/global/analyzer_state.h"

namespace kestrun::scanner::ast_scanner::global {

// Neither a path nor an identifier holds a NUL, so the joined text identifies the pair.
std::string ImportMap::key(std::string_view file, std::string_view local_name) {
  std::string joined(file);
  joined.push_back('\0');
  joined.append(local_name);
  return joined;
}

void ImportMap::set(std::string_view file, std::string_view local_name, ImportTarget target) {
  // try_emplace claims the next vector slot only for a new key. For an existing key the entry
  // keeps its place and only its target is replaced.
  auto [found, inserted] = index_.try_emplace(key(file, local_name), entries_.size());
  if (inserted) {
    entries_.push_back({std::string(file), std::string(local_name), std::move(target)});
  } else {
    entries_[found->second].target = std::move(target);
  }
}

const ImportTarget* ImportMap::find(std::string_view file, std::string_view local_name) const {
  auto found = index_.find(key(file, local_name));
  return found == index_.end() ? nullptr : &entries_[found->second].target;
}

}  // namespace kestrun::scanner::ast_scanner::global
