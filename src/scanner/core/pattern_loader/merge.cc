// Merging a catalogue document into the registry, and the alias map built over it.
#include <array>
#include <iterator>
#include <unordered_set>

#include "lang/errors.h"
#include "lang/text.h"
#include "scanner/core/pattern_loader/catalogue_log.h"
#include "scanner/core/pattern_loader/pattern_loader.h"

namespace kestrun::scanner::pattern_loader {

namespace {

constexpr std::array<std::string_view, 4> kCategories = {"providers", "frameworks", "agents",
                                                         "safety"};

lang::PyError type_error(std::string message) {
  return lang::PyError(lang::PyErrorKind::TypeError, std::move(message));
}

// Reads the fields of one entry. A null field takes its default; a value of the wrong type is
// left out with a warning naming its source, so one careless entry can neither stop the load
// nor turn a text into a list of one-letter patterns that match nearly every call.
class EntryReader {
 public:
  EntryReader(std::string_view entry, std::string_view source) : entry_(entry), source_(source) {}

  std::vector<std::string> texts(const lang::Value* value, std::string_view field) const {
    std::vector<std::string> out;
    if (!value || value->is_none()) return out;
    if (!value->is_list() && !value->is_tuple()) {
      warn("", field, "a list of text", *value);
      return out;
    }
    const lang::List& items = value->is_list() ? value->as_list() : value->as_tuple();
    out.reserve(items.size());
    for (const lang::Value& item : items) {
      if (item.is_str()) {
        out.push_back(item.as_str());
      } else {
        warn("an item of ", field, "text", item);
      }
    }
    return out;
  }

  std::string text(const lang::Value* value, std::string_view field,
                   std::string_view fallback) const {
    if (!value || value->is_none()) return std::string(fallback);
    if (value->is_str()) return value->as_str();
    warn("", field, "text", *value);
    return std::string(fallback);
  }

  std::vector<std::pair<std::string, std::string>> fragments(const lang::Value* value) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!value || value->is_none()) return out;
    if (!value->is_dict()) {
      warn("", "provider_patterns", "a mapping of text to text", *value);
      return out;
    }
    for (const auto& [fragment, provider] : value->as_dict()) {
      if (provider.is_str()) {
        out.emplace_back(fragment, provider.as_str());
      } else {
        warn("'" + fragment + "' of ", "provider_patterns", "text", provider);
      }
    }
    return out;
  }

 private:
  // "Ignoring <part>'<field>' of '<entry>' in <source>: expected <expected>, not <type>".
  void warn(std::string_view part, std::string_view field, std::string_view expected,
            const lang::Value& got) const {
    catalogue_log().lazy(host::LogLevel::Warning, [&] {
      std::string message = "Ignoring ";
      message.append(part).append("'").append(field).append("' of '").append(entry_);
      message.append("' in ").append(source_).append(": expected ").append(expected);
      message.append(", not ").append(lang::type_name(got));
      return message;
    });
  }

  std::string_view entry_;
  std::string_view source_;
};

// Appends and drops repeats, keeping each pattern's first place.
void extend_without_repeats(std::vector<std::string>& patterns, std::vector<std::string> more) {
  patterns.insert(patterns.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  std::unordered_set<std::string> seen;
  std::vector<std::string> unique;
  unique.reserve(patterns.size());
  for (std::string& pattern : patterns) {
    if (seen.insert(pattern).second) unique.push_back(std::move(pattern));
  }
  patterns = std::move(unique);
}

}  // namespace

void PatternLoader::merge_patterns(const lang::Value& data, std::string_view source) {
  if (!data.is_dict()) return;
  for (std::string_view category : kCategories) {
    if (const lang::Value* section = data.get(category)) {
      merge_section(*section, std::string(category), source);
    }
  }
}

void PatternLoader::merge_section(const lang::Value& section, const std::string& category,
                                  std::string_view source) {
  if (!section.is_dict()) {
    throw type_error("section '" + category + "' must be a mapping, not " +
                     lang::type_name(section));
  }
  for (const auto& [name, value] : section.as_dict()) {
    if (name.starts_with('_')) continue;
    merge_entry(name, value, category, source);
  }
}

void PatternLoader::merge_entry(const std::string& name, const lang::Value& value,
                                const std::string& category, std::string_view source) {
  const bool bare_list = value.is_list() || value.is_tuple();
  if (!bare_list && !value.is_dict()) {
    throw type_error("entry '" + name + "' of section '" + category +
                     "' must be a mapping or a list, not " + lang::type_name(value));
  }
  const EntryReader reader(name, source);
  std::vector<std::string> patterns =
      reader.texts(bare_list ? &value : value.get("patterns"), "patterns");
  ++registry_revision_;

  // A later source only extends the patterns of a name an earlier one defined.
  if (const auto existing = position_of_.find(name); existing != position_of_.end()) {
    extend_without_repeats(entries_[existing->second]->patterns, std::move(patterns));
    return;
  }
  auto entry = std::make_shared<ProviderPattern>();
  entry->name = name;
  entry->patterns = std::move(patterns);
  entry->category = category;
  if (!bare_list) {
    entry->tracing_support = reader.text(value.get("tracing"), "tracing", "manual");
    entry->aliases = reader.texts(value.get("aliases"), "aliases");
    entry->inherits = reader.texts(value.get("inherits"), "inherits");
    entry->provider_patterns = reader.fragments(value.get("provider_patterns"));
  }
  position_of_.emplace(name, entries_.size());
  entries_.push_back(std::move(entry));
}

void PatternLoader::build_alias_map() {
  alias_map_ = lang::Value::dict();
  for (const auto& entry : entries_) {
    for (const std::string& alias : entry->aliases) {
      alias_map_.as_dict().set(lang::text::lower(alias), entry->name);
    }
  }
}

std::shared_ptr<ProviderPattern> PatternLoader::entry(std::string_view name) const {
  const auto found = position_of_.find(std::string(name));
  return found == position_of_.end() ? nullptr : entries_[found->second];
}

}  // namespace kestrun::scanner::pattern_loader
