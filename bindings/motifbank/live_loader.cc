/*
 * Mirrors a Python loader's `_patterns` dict and the lists and dicts inside each entry, so the
 * core pattern loader is rebuilt only when the Python side changed. RegistryMirror keeps strong
 * references to every recorded object and compares later states by object identity. LiveLoader
 * reads `_patterns` through the mirror before each use, rebuilding the core registry and
 * re-recording when `holds` fails. After the core changes state, `before_change` and `write_back`,
 * or `publish_all`, copy the changes back into the Python attributes. The mirror is recorded again
 * only if the core's entries did not change while Python code ran.
 */
#include "live_loader.h"

#include <algorithm>

#include "host/py_value.h"
#include "records.h"

namespace kestrun::bind::motifbank {

namespace {

// The order sets the layout of `containers_`: each entry's containers sit together in this order,
// so the first one of each group is its patterns container. `holds` checks only that first one,
// and `entry_lists_hold` checks the rest.
constexpr size_t kContainerFields[] = {kPatternsField, kAliasesField, kInheritsField,
                                       kFragmentsField};

// A field of an entry, looked up as Python code would.
py::object field_of(py::handle entry, size_t index) {
  // For the pattern class the slot is read directly, so no Python code runs. Any other class goes
  // through `getattr` with the field's name.
  if (Py_TYPE(entry.ptr()) == g_pattern_class) {
    return py::reinterpret_borrow<py::object>(pattern_slot(entry.ptr(), index));
  }
  return entry.attr(kPatternFields[index]);
}

// Texts are compared with `same`, element by element, after a length check.
bool same_texts(const std::vector<lang::SharedText>& a, const std::vector<lang::SharedText>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].same(b[i])) return false;
  }
  return true;
}

}  // namespace

// Clears every earlier record before snapshotting. Each recorded object is also appended to
// `held_`, so a recorded pointer cannot be freed and reused by a different object while it is
// compared.
void RegistryMirror::record(py::handle patterns, const std::vector<Read>& entries) {
  entries_.clear();
  containers_.clear();
  items_.clear();
  held_.clear();
  foreign_entries_ = false;
  patterns_ = patterns.ptr();
  held_.push_back(py::reinterpret_borrow<py::object>(patterns));
  watch_dict(patterns.ptr());
  for (const Read& read : entries) record_entry(read);
  // A later `holds` compares this epoch with the current one to see whether it must compare in
  // full.
  epoch_ = registry_epoch();
}

void RegistryMirror::record_entry(const Read& read) {
  const auto hold = [&](const py::object& object) {
    held_.push_back(object);
    return object.ptr();
  };
  Entry recorded{hold(read.key), hold(read.entry), {}};
  // A single entry of another class turns off the fast path in `holds`, because its fields can
  // only be read through attributes.
  foreign_entries_ |= Py_TYPE(read.entry.ptr()) != g_pattern_class;
  // Entries of another class are compared through their attributes.
  for (size_t i = 0; i < kPatternFieldCount; ++i) recorded.fields[i] = hold(read.fields[i]);
  entries_.push_back(recorded);
  for (size_t field : kContainerFields) {
    PyObject* container = read.fields[field].ptr();
    // Each container records its start in the flat `items_` array. Kinds that are neither list nor
    // dict record only the object.
    containers_.push_back({container, 0, items_.size(), PyList_Check(container) != 0});
    if (PyList_Check(container)) {
      containers_.back().length = PyList_GET_SIZE(container);
      for (Py_ssize_t j = 0; j < PyList_GET_SIZE(container); ++j) {
        items_.push_back(hold(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(container, j))));
      }
    } else if (PyDict_Check(container)) {
      watch_dict(container);
      containers_.back().length = PyDict_GET_SIZE(container);
      PyObject* key_object;
      PyObject* value_object;
      Py_ssize_t position = 0;
      // Dict items are stored as key, value pairs, so a dict of 3 items takes 6 slots in `items_`.
      while (PyDict_Next(container, &position, &key_object, &value_object)) {
        items_.push_back(hold(py::reinterpret_borrow<py::object>(key_object)));
        items_.push_back(hold(py::reinterpret_borrow<py::object>(value_object)));
      }
    }
  }
}

bool RegistryMirror::holds(PyObject* patterns) const {
  if (patterns != patterns_) return false;
  // Slow path: the whole dict, each entry's fields and all containers are compared. On success the
  // epoch is refreshed, so the next call can take the fast path.
  if (epoch_ != registry_epoch() || foreign_entries_) {
    if (!same_entries(patterns)) return false;
    epoch_ = registry_epoch();
    return true;
  }
  // Fast path: only each entry's patterns container is compared. Its other lists are checked
  // later, for the matched entry only.
  for (size_t c = 0; c < containers_.size(); c += kContainersPerEntry) {
    if (!same_items(containers_[c])) return false;
  }
  return true;
}

bool RegistryMirror::all_lists_hold() const {
  for (const Container& container : containers_) {
    if (!same_items(container)) return false;
  }
  return true;
}

bool RegistryMirror::entry_lists_hold(size_t entry) const {
  // An entry that a loading step under way added has no lists of Python's yet.
  if (entry >= entries_.size()) return true;
  const size_t first = entry * kContainersPerEntry;
  // Starts at `first + 1`, skipping the patterns container that `holds` already compared.
  for (size_t c = first + 1; c < first + kContainersPerEntry; ++c) {
    if (!same_items(containers_[c])) return false;
  }
  return true;
}

bool RegistryMirror::same_entries(PyObject* patterns) const {
  // A size mismatch rules out equality before any Python code runs.
  if (PyDict_GET_SIZE(patterns) != static_cast<Py_ssize_t>(entries_.size())) return false;
  PyObject* key;
  PyObject* value;
  Py_ssize_t position = 0;
  // Reading the fields of an entry of another class runs Python code, which may change the
  // dict: its entries are compared while there are as many as recorded.
  for (size_t i = 0; PyDict_Next(patterns, &position, &key, &value); ++i) {
    // Keys, entries and fields must be the same objects, in the same iteration order in which they
    // were recorded.
    if (i >= entries_.size() || key != entries_[i].key || value != entries_[i].entry ||
        !same_fields(value, entries_[i])) {
      return false;
    }
  }
  return all_lists_hold();
}

std::vector<RegistryMirror::Read> RegistryMirror::entries() const {
  std::vector<Read> out;
  for (const Entry& recorded : entries_) {
    Read read{py::reinterpret_borrow<py::object>(recorded.key),
              py::reinterpret_borrow<py::object>(recorded.entry),
              {}};
    for (size_t i = 0; i < kPatternFieldCount; ++i) {
      read.fields[i] = py::reinterpret_borrow<py::object>(recorded.fields[i]);
    }
    out.push_back(std::move(read));
  }
  return out;
}

py::object RegistryMirror::entry(size_t index) const {
  if (index >= entries_.size()) return py::none();
  return py::reinterpret_borrow<py::object>(entries_[index].entry);
}

bool RegistryMirror::same_fields(PyObject* entry, const Entry& recorded) const {
  // Held: reading a field of another class runs Python code, which may drop it from the dict.
  const py::object held = py::reinterpret_borrow<py::object>(entry);
  if (Py_TYPE(entry) == g_pattern_class) {
    for (size_t i = 0; i < kPatternFieldCount; ++i) {
      if (pattern_slot(entry, i) != recorded.fields[i]) return false;
    }
    return true;
  }
  for (size_t i = 0; i < kPatternFieldCount; ++i) {
    if (field_of(entry, i).ptr() != recorded.fields[i]) return false;
  }
  return true;
}

bool RegistryMirror::same_items(const Container& container) const {
  PyObject* object = container.object;
  if (container.is_list) {
    if (PyList_GET_SIZE(object) != container.length) return false;
    // Reads the list's item array directly. The size check above keeps the loop within bounds.
    PyObject* const* items = reinterpret_cast<PyListObject*>(object)->ob_item;
    PyObject* const* recorded = items_.data() + container.items;
    for (Py_ssize_t j = 0; j < container.length; ++j) {
      if (items[j] != recorded[j]) return false;
    }
    return true;
  }
  // A dict announces its changes; it is compared only when something changed.
  if (epoch_ != registry_epoch() && PyDict_Check(object)) {
    if (PyDict_GET_SIZE(object) != container.length) return false;
    // Recorded dict items sit at `container.items` as key, value pairs, so `at` steps by 2.
    size_t at = container.items;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(object, &position, &key, &value)) {
      if (key != items_[at] || value != items_[at + 1]) return false;
      at += 2;
    }
  }
  return true;  // other kinds cannot change in place
}

LiveLoader::LiveLoader(std::shared_ptr<catalogue::PatternLoader> core,
                       std::shared_ptr<TextMemo> texts)
    : core_(std::move(core)), texts_(std::move(texts)) {}

// Returns the core loader with a registry that matches `self._patterns`. If the mirror still
// holds, nothing is converted. Otherwise the whole registry is rebuilt from one read of each
// entry.
catalogue::PatternLoader& LiveLoader::with_registry(py::handle self) {
  py::object patterns = attribute(self, "_patterns");
  if (mirror_.holds(patterns.ptr())) return *core_;
  if (!PyDict_Check(patterns.ptr())) {
    throw py::type_error(std::string("_patterns must be a dict, not ") +
                         Py_TYPE(patterns.ptr())->tp_name);
  }
  // Forgotten before any Python code runs, so a failure part way through leaves no stale record
  // that would later pass `holds`.
  mirror_.forget();
  // Each entry is read once, and the registry and its mirror are made of what was read: reading
  // an entry of another class runs Python code, which may change the dict and its entries. The
  // entries are held here, where that code cannot reach them.
  std::vector<std::pair<py::object, py::object>> items;
  PyObject* key_object;
  PyObject* entry_object;
  Py_ssize_t position = 0;
  while (PyDict_Next(patterns.ptr(), &position, &key_object, &entry_object)) {
    items.emplace_back(py::reinterpret_borrow<py::object>(key_object),
                       py::reinterpret_borrow<py::object>(entry_object));
  }
  std::vector<RegistryMirror::Read> read;
  std::vector<std::string> keys;
  CoreEntries entries;
  for (const auto& [key, entry] : items) {
    keys.push_back(from_pystr(key));
    read.push_back({key, entry, fields_of(entry)});
    // Each core entry is converted from the same field objects that go into the mirror. Both sides
    // therefore describe one reading.
    entries.push_back(motifbank::core_entry(read.back().fields, *texts_));
  }
  core_->set_registry(std::move(keys), std::move(entries));
  // Recorded only after `set_registry` succeeds, so a throw during conversion leaves the mirror
  // empty and the next call rebuilds.
  mirror_.record(patterns, read);
  return *core_;
}

std::vector<py::object> LiveLoader::entry_objects() const {
  const CoreEntries entries = core_->entries();
  std::vector<py::object> objects;
  for (RegistryMirror::Read& read : mirror_.entries()) objects.push_back(std::move(read.entry));
  // An entry that a loading step under way added has no object until the step writes it back.
  for (size_t i = objects.size(); i < entries.size(); ++i) {
    objects.push_back(motifbank::python_entry(catalogue_module(), *entries[i], *texts_));
  }
  return objects;
}

catalogue::PatternLoader& LiveLoader::with_every_list(py::handle self) {
  with_registry(self);
  // `with_registry` may have taken the fast path, which skips the non-pattern lists. If any list
  // differs, a full rebuild follows.
  if (!mirror_.all_lists_hold()) {
    mirror_.forget();
    with_registry(self);
  }
  return *core_;
}

std::optional<catalogue::LLMDetectionResult> LiveLoader::match(py::handle self,
                                                               std::string_view call) {
  size_t winner = 0;
  std::optional<catalogue::LLMDetectionResult> result = with_registry(self).match(call, winner);
  // The match is rerun only when it found a winner whose other lists changed. For example, if
  // Python appended to the winner's aliases list, its length no longer matches the record, so the
  // registry is rebuilt and matched again.
  if (result && !mirror_.entry_lists_hold(winner)) {
    mirror_.forget();
    result = with_registry(self).match(call, winner);
  }
  return result;
}

catalogue::PatternLoader& LiveLoader::with_all_state(py::handle self) {
  with_every_list(self);
  // The alias map, version and loaded sources are not mirrored. They are copied from Python on
  // every call.
  core_->set_alias_map(from_python(attribute(self, "_alias_map")));
  core_->set_version(from_python(attribute(self, "_version")));
  std::vector<std::string> labels;
  for (py::handle label : attribute(self, "_loaded_sources")) labels.push_back(from_pystr(label));
  core_->set_loaded_sources(std::move(labels));
  return *core_;
}

// Snapshots the core state that `write_back` compares with: each entry's pattern texts, the alias
// map's identity, the version and how many sources are loaded.
LiveLoader::Before LiveLoader::before_change() const {
  Before before{
      {}, core_->alias_map().identity(), core_->version(), core_->loaded_sources().size()};
  for (const auto& entry : core_->entries()) before.patterns.push_back(entry->patterns);
  return before;
}

void LiveLoader::write_back(py::handle self, const Before& before) {
  // Taken before any Python code runs here, since that code may make another registry.
  const CoreEntries entries = core_->entries();
  const std::vector<std::string> keys = core_->keys();
  std::vector<RegistryMirror::Read> read = mirror_.entries();
  py::object patterns = attribute(self, "_patterns");
  // Only entries present in the snapshot, in the mirror and in the core are compared for changed
  // patterns.
  const size_t kept = std::min({before.patterns.size(), read.size(), entries.size()});
  for (size_t i = 0; i < kept; ++i) {
    if (same_texts(entries[i]->patterns, before.patterns[i])) continue;
    py::object& list = read[i].fields[kPatternsField];
    // Read again from the entry, because the recorded list may no longer be its attribute. Writing
    // into `read[i].fields` makes the mirror record the list that now holds the texts.
    list = read[i].entry.attr("patterns");
    py::list now = texts_->strs(entries[i]->patterns);
    if (!PyList_Check(list.ptr())) {
      read[i].entry.attr("patterns") = now;
      list = now;
    } else if (PyList_SetSlice(list.ptr(), 0, PyList_GET_SIZE(list.ptr()), now.ptr()) < 0) {
      throw py::error_already_set();
    }
  }
  py::handle module = catalogue_module();
  // Core entries beyond the mirror were added by the loading step. They are converted and inserted
  // into the Python dict under their core keys.
  for (size_t i = read.size(); i < entries.size(); ++i) {
    py::object key = to_pystr(keys[i]);
    py::object entry = motifbank::python_entry(module, *entries[i], *texts_);
    patterns[key] = entry;
    read.push_back({key, entry, fields_of(entry)});
  }
  if (core_->alias_map().identity() != before.alias_map) {
    self.attr("_alias_map") = to_python(core_->alias_map());
  }
  // A version equal in value but of a different kind is still written back.
  if (!(core_->version() == before.version) || core_->version().kind() != before.version.kind()) {
    self.attr("_version") = to_python(core_->version());
  }
  py::object sources = attribute(self, "_loaded_sources");
  // Only the sources past the snapshot's count are appended to the Python list, so earlier labels
  // are not compared.
  for (size_t i = before.sources; i < core_->loaded_sources().size(); ++i) {
    sources.attr("append")(to_pystr(core_->loaded_sources()[i]));
  }
  // Python code ran above (setters, conversions), so the mirror is recorded only if the core's
  // entries are still the ones captured at the start.
  record_if_current(patterns, entries, read);
}

// Unlike `write_back`, it replaces all four attributes with new objects built from the full core
// state.
void LiveLoader::publish_all(py::handle self) {
  const CoreEntries entries = core_->entries();
  const std::vector<std::string> keys = core_->keys();
  py::handle module = catalogue_module();
  py::dict patterns;
  std::vector<RegistryMirror::Read> read;
  for (size_t i = 0; i < entries.size(); ++i) {
    py::object key = to_pystr(keys[i]);
    py::object entry = motifbank::python_entry(module, *entries[i], *texts_);
    patterns[key] = entry;
    read.push_back({key, entry, fields_of(entry)});
  }
  self.attr("_patterns") = patterns;
  self.attr("_alias_map") = to_python(core_->alias_map());
  self.attr("_version") = to_python(core_->version());
  py::list sources;
  for (const std::string& label : core_->loaded_sources()) sources.append(to_pystr(label));
  self.attr("_loaded_sources") = sources;
  record_if_current(patterns, entries, read);
}

void LiveLoader::record_if_current(py::handle patterns, const CoreEntries& entries,
                                   const std::vector<RegistryMirror::Read>& read) {
  // Vectors of shared pointers compare equal only when every element is the same core entry in the
  // same order.
  if (core_->entries() == entries) {
    mirror_.record(patterns, read);
  } else {
    mirror_.forget();
  }
}

// Finds the core entry by address and returns the Python object recorded at the same index.
// Returns None if it is not in the registry or the mirror has no object at that index.
py::object LiveLoader::python_entry(const catalogue::ProviderPattern& entry) const {
  const auto& entries = core_->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].get() == &entry) return mirror_.entry(i);
  }
  return py::none();
}

std::shared_ptr<catalogue::ProviderPattern> LiveLoader::core_entry(py::handle entry) {
  return motifbank::core_entry(entry, *texts_);
}

}  // namespace kestrun::bind::motifbank
