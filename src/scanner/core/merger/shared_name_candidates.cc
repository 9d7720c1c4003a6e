/*
 * Builds look-up tables for one node and the artifacts its prompt reference gathered, then answers
 * two queries from them. The constructor maps each gathered artifact to its position and sends any
 * it cannot describe to a one-by-one list. It numbers repository paths, then files every other
 * artifact under each profile it satisfies, deepest path first, so each table keeps its best
 * member. add_scored_one_by_one gives the caller the positions to score itself. best_of_the_rest
 * searches the hard profiles. Symbol and section facts are fixed from the constructor's node,
 * while the queries read the node they are given.
 */
#include "scanner/core/merger/shared_name_candidates.h"

#include <algorithm>
#include <unordered_set>

#include "host/interrupt.h"
#include "lang/dynamic_access.h"
#include "scanner/core/merger/evidence_weights.h"
#include "scanner/core/merger/matchers.h"
#include "scanner/core/merger/paths.h"
#include "scanner/core/merger/record_reads.h"

namespace kestrun::scanner::merger {

using lang::Value;

namespace {

constexpr size_t kHashKinds = SharedNameCandidates::kHashKinds;
// Indexed by a profile's hash kind: 0 adds nothing, and 1 to 3 follow compared_hashes'
// strongest-first order of template, raw and normalized.
constexpr std::array<int64_t, kHashKinds + 1> kHashWeights = {
    0, kTemplateHashWeight, kRawHashWeight, kNormalizedHashWeight};

// Which of the rules' outcomes an artifact list is filed under: what the node's reference
// decides, whether the artifact has a repository path, and which equalities with the node's
// values hold (`hash` is the kind, 0 for none).
struct Profile {
  bool symbol, section, no_git_path, function;
  size_t hash;
  bool file_name;

  size_t index() const {
    // A mixed-radix packing: 8 outcomes of the three decided flags, 2 for function, kHashKinds + 1
    // for hash and 2 for file name, 128 in all. For example, symbol, function and hash kind 2 give
    // decided 1, then (1*2+1)*4+2 = 14, then 14*2 = 28.
    const size_t decided = symbol + 2 * section + 4 * no_git_path;
    return ((decided * 2 + function) * (kHashKinds + 1) + hash) * 2 + file_name;
  }
  static Profile of(size_t index) {
    Profile profile{};
    profile.file_name = index % 2;
    index /= 2;
    profile.hash = index % (kHashKinds + 1);
    index /= kHashKinds + 1;
    profile.function = index % 2;
    index /= 2;
    profile.symbol = index & 1;
    profile.section = index & 2;
    profile.no_git_path = index & 4;
    return profile;
  }
};

// The values an equality of a profile compares, as look-up keys; hashes strongest kind first.
struct Comparable {
  std::vector<std::string> functions;
  std::array<std::optional<std::string>, kHashKinds> hashes;
  std::optional<std::string> file_name;
};

// The values the profile's equalities require, one function context among the node's.
std::string profile_key(const Profile& profile, const Comparable& values,
                        const std::string* function) {
  std::string key;
  const auto field = [&key](const std::string& value) {
    // Each value is prefixed with its length, so different splits never share a key: "ab" then "c"
    // gives "2:ab1:c", while "a" then "bc" gives "1:a2:bc".
    key += std::to_string(value.size());
    key += ':';
    key += value;
  };
  // Precondition: every value the profile requires is present, and function is non-null when a
  // function is required. Both callers check this before calling.
  if (profile.function) field(*function);
  if (profile.hash) field(*values.hashes[profile.hash - 1]);
  if (profile.file_name) field(*values.file_name);
  return key;
}

std::array<std::optional<std::string>, kHashKinds> compared_hashes(const NodeHashes& hashes) {
  std::array<std::optional<std::string>, kHashKinds> keys;
  const Value* strongest_first[] = {&hashes.template_normalized, &hashes.raw, &hashes.normalized};
  for (size_t kind = 0; kind < kHashKinds; ++kind) {
    if (*strongest_first[kind]) keys[kind] = compared_hash_key(*strongest_first[kind]);
  }
  return keys;
}

std::optional<std::string> file_name_of(const Value& path) {
  if (!path) return std::nullopt;
  const std::string name(file_name(norm_repo_path(path)));
  return name.empty() ? std::nullopt : std::optional(name);
}

struct ArtifactFacts {
  Value git_path;
  bool symbol, section;
  Comparable values;
};

bool text_or_empty(const Value& value) { return !value || value.is_str(); }

// What the rules read of a gathered artifact, or none when a value is of a kind the
// preprocessor never writes (the caller scores such an artifact itself, failing as it does).
std::optional<ArtifactFacts> artifact_facts(const Value& ast_node, const Value& artifact) {
  const Value hints = get(artifact, "symbol_hints", lang::dynamic::empty_dict());
  if (!hints.is_dict() || !get(artifact, "hashes", lang::dynamic::empty_dict()).is_dict()) {
    return std::nullopt;
  }
  const Value git_path = get(hints, "repo_relative_path");
  const Value function = get(hints, "function_context");
  const NodeHashes hashes = artifact_hashes(artifact);
  for (const Value* value :
       {&git_path, &function, &hashes.raw, &hashes.normalized, &hashes.template_normalized}) {
    if (!text_or_empty(*value)) return std::nullopt;
  }
  // Symbol and section outcomes are computed here against the constructor's node. An artifact
  // contributes at most one function context.
  ArtifactFacts facts{git_path,
                      static_cast<bool>(symbol_match(ast_node, artifact)),
                      static_cast<bool>(section_match(ast_node, artifact)),
                      {{}, compared_hashes(hashes), file_name_of(git_path)}};
  if (function) facts.values.functions.push_back(lang::dynamic::hash_key(function));
  return facts;
}

struct NodeFacts {
  Comparable values;
  bool no_path;
  std::array<std::optional<size_t>, 2> own_paths;  // numbers of its prompt file and path
};

// What the rules compare of the node, and which of the gathered repository paths are its own.
NodeFacts node_facts(const Value& ast_node,
                     const std::unordered_map<std::string, size_t>& path_numbers) {
  NodeFacts node{};
  // Either the qualified name or the function context can equal an artifact's function, so each
  // distinct one is kept, and best_of_the_rest tries each.
  for (const char* key : {"qualified_name", "function_context"}) {
    const Value function = get(ast_node, key);
    if (!function) continue;
    std::string comparable = lang::dynamic::hash_key(function);
    const auto& known = node.values.functions;
    if (std::find(known.begin(), known.end(), comparable) == known.end()) {
      node.values.functions.push_back(std::move(comparable));
    }
  }
  node.values.hashes = compared_hashes(node_hashes(ast_node));
  const Value prompt_file = get(ast_node, "prompt_file");
  const Value repo_path = get(ast_node, "repo_relative_path");
  // The node's file name comes from prompt_file alone, while no_path requires both prompt_file and
  // repo_relative_path to be empty.
  node.values.file_name = file_name_of(prompt_file);
  node.no_path = !prompt_file && !repo_path;
  for (const Value* path : {&prompt_file, &repo_path}) {
    if (!*path) continue;
    auto number = path_numbers.find(norm_repo_path(*path));
    // Only gathered paths have a number. The check stops a prompt_file and a repo path that
    // normalise to the same text from filling both slots.
    if (number != path_numbers.end() && node.own_paths[0] != number->second) {
      node.own_paths[node.own_paths[0] ? 1 : 0] = number->second;
    }
  }
  return node;
}

// choose_best_links' ranking: larger is better in each, then the earlier position.
struct Ranked {
  std::array<int64_t, 4> rank;  // symbol, function and hash matches, score
  int64_t depth;
  size_t position;

  bool beats(const Ranked& other) const {
    // std::array compares lexicographically, so a symbol match outranks any function or hash
    // match, and the score only breaks ties among those.
    if (rank != other.rank) return rank > other.rank;
    return depth != other.depth ? depth > other.depth : position < other.position;
  }
};

}  // namespace

SharedNameCandidates::SharedNameCandidates(
    const lang::List& artifacts, const Value& gathered,
    const std::unordered_map<std::string, size_t>& position_by_id, const Value& ast_node) {
  std::unordered_set<size_t> seen;
  std::vector<std::pair<Member, ArtifactFacts>> found;
  for (const Value& artifact : gathered.as_list()) {
    host::poll_interrupt();
    auto position = position_by_id.find(lang::dynamic::hash_key(item(artifact, "artifact_id")));
    // An id unknown to position_by_id is ignored. So is a later artifact pointing to an already
    // seen position, so each position is considered once.
    if (position == position_by_id.end() || !seen.insert(position->second).second) continue;
    std::optional<ArtifactFacts> facts;
    // The profiles describe the gathered artifact itself. When a different object sits at its id's
    // position, it is left to one-by-one scoring.
    if (artifacts[position->second].identity() == artifact.identity()) {
      facts = artifact_facts(ast_node, artifact);
    }
    if (!facts) {
      one_by_one_.push_back(position->second);
      continue;
    }
    if (facts->git_path) {
      // Path numbers count distinct canonical paths in first-seen order. They index
      // positions_by_path_, where the node's own paths are looked up later.
      auto [number, added] =
          path_numbers_.try_emplace(norm_repo_path(facts->git_path), positions_by_path_.size());
      if (added) positions_by_path_.emplace_back();
      positions_by_path_[number->second].push_back(position->second);
    }
    found.emplace_back(Member{position->second, path_depth(facts->git_path)}, std::move(*facts));
  }
  // Deepest first, then earliest position, matching the tie order of Ranked::beats. Since members_
  // indices grow in this order, try_emplace below keeps each key's best member.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.depth != b.first.depth ? a.first.depth > b.first.depth
                                          : a.first.position < b.first.position;
  });

  for (const auto& [member, facts] : found) {
    host::poll_interrupt();
    const Comparable& values = facts.values;
    for (size_t index = 0; index < kProfiles; ++index) {
      const Profile profile = Profile::of(index);
      // An artifact enters only profiles with its own symbol, section and path-presence outcome,
      // plus any subset of the equalities it has values for. For example, one with a function,
      // only a raw hash and a file name enters 2*2*2 = 8 profiles.
      if (profile.symbol != facts.symbol || profile.section != facts.section ||
          profile.no_git_path != !facts.git_path ||
          (profile.function && values.functions.empty()) ||
          (profile.hash && !values.hashes[profile.hash - 1]) ||
          (profile.file_name && !values.file_name)) {
        continue;
      }
      const std::string* function = values.functions.empty() ? nullptr : &values.functions[0];
      first_by_profile_[index].try_emplace(profile_key(profile, values, function), members_.size());
    }
    members_.push_back(member);
  }
}

void SharedNameCandidates::add_scored_one_by_one(const Value& ast_node,
                                                 std::vector<size_t>& positions) const {
  positions.insert(positions.end(), one_by_one_.begin(), one_by_one_.end());
  // Adds positions only for paths that the gathered artifacts share with the node's prompt file or
  // repository path. There are at most two such groups, and no position appears in both.
  for (const std::optional<size_t>& own : node_facts(ast_node, path_numbers_).own_paths) {
    if (own) {
      positions.insert(positions.end(), positions_by_path_[*own].begin(),
                       positions_by_path_[*own].end());
    }
  }
}

std::optional<size_t> SharedNameCandidates::best_of_the_rest(const Value& ast_node) const {
  const NodeFacts node = node_facts(ast_node, path_numbers_);
  std::optional<Ranked> best;
  for (size_t index = 0; index < kProfiles; ++index) {
    const Profile profile = Profile::of(index);
    if (first_by_profile_[index].empty() || (profile.function && node.values.functions.empty()) ||
        (profile.hash && !node.values.hashes[profile.hash - 1]) ||
        (profile.file_name && !node.values.file_name)) {
      continue;
    }
    // Without a full path match, hardness comes from the symbol, a section with a path missing
    // on one side, or a hash with a file-name match or no node path.
    const bool hard = profile.symbol ||
                      (profile.section && (node.no_path || profile.no_git_path)) ||
                      (profile.hash && (profile.file_name || node.no_path));
    if (!hard) continue;
    // The rank leads with the symbol, function and any-hash flags, then the summed evidence
    // weights. For example, a symbol plus raw-hash profile ranks {1, 0, 1, kSymbolWeight +
    // kRawHashWeight}.
    const std::array<int64_t, 4> rank = {
        profile.symbol, profile.function, profile.hash != 0,
        profile.symbol * kSymbolWeight + profile.file_name * kBasenameWeight +
            profile.function * kFunctionWeight + profile.section * kSectionWeight +
            kHashWeights[profile.hash]};
    // An equal rank is still tried, since a deeper or earlier member can win the tie.
    if (best && rank < best->rank) continue;  // loses whatever its depth
    std::vector<const std::string*> functions;
    for (const std::string& function : node.values.functions) functions.push_back(&function);
    if (!profile.function) functions = {nullptr};
    for (const std::string* function : functions) {
      auto first = first_by_profile_[index].find(profile_key(profile, node.values, function));
      if (first == first_by_profile_[index].end()) continue;
      const Member& member = members_[first->second];
      const Ranked candidate{rank, member.depth, member.position};
      if (!best || candidate.beats(*best)) best = candidate;
    }
  }
  return best ? std::optional(best->position) : std::nullopt;
}

}  // namespace kestrun::scanner::merger
