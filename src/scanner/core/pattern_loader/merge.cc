// Merging a catalogue document into the registry, and the alias map built over it.
#include <array>
#include <iterator>

#include "lang/document_node.h"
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

  std::vector<lang::SharedText> texts(const lang::DocumentNode* value,
                                      std::string_view field) const {
    std::vector<lang::SharedText> out;
    if (!value || value->is_none()) return out;
    if (!value->is_list()) {
      warn("", field, "a list of text", *value);
      return out;
    }
    const std::vector<lang::DocumentNode::Ptr> items = value->items();
    out.reserve(items.size());
    for (const lang::DocumentNode::Ptr& item : items) {
      if (item->is_text()) {
        out.push_back(item->text());
      } else {
        warn("an item of ", field, "text", *item);
      }
    }
    return out;
  }

  lang::SharedText text(const lang::DocumentNode* value, std::string_view field,
                        std::string_view fallback) const {
    if (!value || value->is_none()) return lang::SharedText(fallback);
    if (value->is_text()) return value->text();
    warn("", field, "text", *value);
    return lang::SharedText(fallback);
  }

  std::vector<std::pair<lang::SharedText, lang::SharedText>> fragments(
      const lang::DocumentNode* value) const {
    std::vector<std::pair<lang::SharedText, lang::SharedText>> out;
    if (!value || value->is_none()) return out;
    if (!value->is_mapping()) {
      warn("", "provider_patterns", "a mapping of text to text", *value);
      return out;
    }
    for (const auto& [fragment, provider] : value->entries()) {
      if (!fragment->is_text()) {
        warn("a key of ", "provider_patterns", "text", *fragment);
      } else if (!provider->is_text()) {
        warn("'" + fragment->text().str() + "' of ", "provider_patterns", "text", *provider);
      } else {
        out.emplace_back(fragment->text(), provider->text());
      }
    }
    return out;
  }

 private:
  // "Ignoring <part>'<field>' of '<entry>' in <source>: expected <expected>, not <type>".
  void warn(std::string_view part, std::string_view field, std::string_view expected,
            const lang::DocumentNode& got) const {
    catalogue_log().lazy(host::LogLevel::Warning, [&] {
      std::string message = "Ignoring ";
      message.append(part).append("'").append(field).append("' of '").append(entry_);
      message.append("' in ").append(source_).append(": expected ").append(expected);
      message.append(", not ").append(got.type_name());
      return message;
    });
  }

  std::string_view entry_;
  std::string_view source_;
};

// Appends and drops repeats, keeping each pattern's first place. A text met again by
// reference is known as a repeat without reading it.
void extend_without_repeats(std::vector<lang::SharedText>& patterns,
                            std::vector<lang::SharedText> more) {
  patterns.insert(patterns.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  lang::TextNumbering seen;
  std::vector<lang::SharedText> unique;
  unique.reserve(patterns.size());
  for (lang::SharedText& pattern : patterns) {
    if (seen.number(pattern).second) unique.push_back(std::move(pattern));
  }
  patterns = std::move(unique);
}

}  // namespace

void PatternLoader::merge_patterns(const lang::Value& data, std::string_view source) {
  merge_patterns(*lang::value_document(data), source);
}

// Only the four sections are read, so keys and values elsewhere may be of any type.
void PatternLoader::merge_patterns(const lang::DocumentNode& data, std::string_view source) {
  if (!data.is_mapping()) return;
  for (std::string_view category : kCategories) {
    if (const lang::DocumentNode::Ptr section = data.get(category)) {
      merge_section(*section, std::string(category), source);
    }
  }
}

void PatternLoader::merge_section(const lang::DocumentNode& section, const std::string& category,
                                  std::string_view source) {
  if (!section.is_mapping()) {
    throw type_error("section '" + category + "' must be a mapping, not " + section.type_name());
  }
  for (const auto& [name, value] : section.entries()) {
    if (!name->is_text()) {
      throw type_error("entry names of section '" + category + "' must be text, not " +
                       name->type_name());
    }
    const lang::SharedText text = name->text();
    if (text.str().starts_with('_')) continue;
    merge_entry(text, *value, category, source);
  }
}

void PatternLoader::merge_entry(const std::string& name, const lang::DocumentNode& value,
                                const std::string& category, std::string_view source) {
  const bool bare_list = value.is_list();
  if (!bare_list && !value.is_mapping()) {
    throw type_error("entry '" + name + "' of section '" + category +
                     "' must be a mapping or a list, not " + value.type_name());
  }
  const EntryReader reader(name, source);
  const auto field = [&](std::string_view key) { return bare_list ? nullptr : value.get(key); };
  std::vector<lang::SharedText> patterns =
      reader.texts(bare_list ? &value : field("patterns").get(), "patterns");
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
    entry->tracing_support = reader.text(field("tracing").get(), "tracing", "manual");
    entry->aliases = reader.texts(field("aliases").get(), "aliases");
    entry->inherits = reader.texts(field("inherits").get(), "inherits");
    entry->provider_patterns = reader.fragments(field("provider_patterns").get());
  }
  position_of_.emplace(name, entries_.size());
  entries_.push_back(std::move(entry));
}

void PatternLoader::build_alias_map() {
  alias_map_ = lang::Value::dict();
  // An alias named many times is lower-cased once.
  lang::TextNumbering numbering;
  std::vector<std::string> lowered;
  for (const auto& entry : entries_) {
    for (const lang::SharedText& alias : entry->aliases) {
      const auto [number, added] = numbering.number(alias);
      if (added) lowered.push_back(lang::text::lower(alias.str()));
      alias_map_.as_dict().set(lowered[number], entry->name);
    }
  }
}

std::shared_ptr<ProviderPattern> PatternLoader::entry(std::string_view name) const {
  const auto found = position_of_.find(std::string(name));
  return found == position_of_.end() ? nullptr : entries_[found->second];
}

}  // namespace kestrun::scanner::pattern_loader
