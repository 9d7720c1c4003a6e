// A Python PatternLoader keeps its state in ordinary attributes (_patterns, _alias_map, _version,
// _loaded_sources), which Python code may read, change or replace at any time; the core loader
// behind it works on its own copy. The copy is taken over from the attributes before a call that
// reads them (cheaply skipped when nothing changed) and handed back after a call that changed it.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/py_document.h"
#include "records.h"
#include "scanner/core/pattern_loader/pattern_loader.h"

namespace kestrun::bind::motifbank {

namespace py = pybind11;
namespace catalogue = scanner::pattern_loader;
using CoreEntries = std::vector<std::shared_ptr<catalogue::ProviderPattern>>;

// The objects _patterns held when the core's registry was last made from them or written into
// them; references are kept, so an object seen here is never replaced by another at its address.
// Dicts and entry fields announce their changes (see registry_epoch), lists do not: checking
// costs a comparison per list and per list item while nothing else changed.
class __attribute__((visibility("hidden"))) RegistryMirror {
 public:
  // An entry as the registry was made of it: its key, the entry and its fields.
  struct Read {
    py::object key;
    py::object entry;
    PatternFields fields;
  };
  // `entries`: what the core's registry was made of, in its order. Runs no Python code, so
  // nothing changes the registry while it is recorded.
  void record(py::handle patterns, const std::vector<Read>& entries);
  void forget() { patterns_ = nullptr; }
  // Whether `patterns` holds the very objects recorded: the same entries, each with the same
  // field values and the same pattern lists, and (when anything announced a change) the same
  // list and map contents everywhere.
  bool holds(PyObject* patterns) const;
  // Whether the other lists of one entry (aliases, inherits) still hold what was recorded:
  // matching reads them of the winning entry only.
  bool entry_lists_hold(size_t entry) const;
  bool all_lists_hold() const;
  // The entries as recorded, in registry order.
  std::vector<Read> entries() const;
  // The entry object at `index` in registry order; None beyond those recorded.
  py::object entry(size_t index) const;

 private:
  struct Entry {
    PyObject* key;
    PyObject* entry;
    std::array<PyObject*, 7> fields;  // in field order; none for an entry of another class
  };
  // A list or map field: its length and where its items (a map's keys and values in turn)
  // start in items_.
  struct Container {
    PyObject* object;
    Py_ssize_t length;
    size_t items;
    bool is_list;  // a list stays a list: its class cannot be changed
  };
  static constexpr size_t kContainersPerEntry = 4;  // patterns, aliases, inherits, fragments
  void record_entry(const Read& read);
  bool same_fields(PyObject* entry, const Entry& recorded) const;
  bool same_items(const Container& container) const;

  bool same_entries(PyObject* patterns) const;

  PyObject* patterns_ = nullptr;
  mutable uint64_t epoch_ = 0;    // the registry epoch when the entries were last seen unchanged
  bool foreign_entries_ = false;  // entries of another class, whose changes go unannounced
  std::vector<Entry> entries_;
  std::vector<Container> containers_;  // kContainersPerEntry per entry, in field order
  std::vector<PyObject*> items_;
  std::vector<py::object> held_;  // a reference to every object above
};

class __attribute__((visibility("hidden"))) LiveLoader {
 public:
  LiveLoader(std::shared_ptr<catalogue::PatternLoader> core, std::shared_ptr<TextMemo> texts);

  // Sets the attributes from the core's state (once loaded).
  void publish_all(py::handle self);
  // The core loader with the registry that `self._patterns` holds now.
  catalogue::PatternLoader& with_registry(py::handle self);
  // The entry objects of the core's registry, in its order.
  std::vector<py::object> entry_objects() const;
  // ... with every list of every entry confirmed as well.
  catalogue::PatternLoader& with_every_list(py::handle self);
  // The answer of the core's match on that registry (whose entry lists other than the
  // patterns are confirmed for the winning entry only, the one the answer reads).
  std::optional<catalogue::LLMDetectionResult> match(py::handle self, std::string_view call);
  // ... and with the alias map, the version and the source labels as well.
  catalogue::PatternLoader& with_all_state(py::handle self);
  // Runs a step that changes the core's state, then writes the changes into the attributes
  // (in place: the same dict and list objects), whether or not the step fails.
  template <typename Step>
  void change(py::handle self, Step step);

  // The Python object of a core entry of the registry.
  py::object python_entry(const catalogue::ProviderPattern& entry) const;
  // A ProviderPattern argument as the core's entry.
  std::shared_ptr<catalogue::ProviderPattern> core_entry(py::handle entry);
  TextMemo& texts() { return *texts_; }
  const std::shared_ptr<TextMemo>& shared_texts() const { return texts_; }
  const std::shared_ptr<catalogue::PatternLoader>& core() const { return core_; }

 private:
  struct Before {
    std::vector<std::vector<lang::SharedText>> patterns;
    const void* alias_map;
    lang::Value version;
    size_t sources;
  };
  Before before_change() const;
  void write_back(py::handle self, const Before& before);
  // Records `patterns` as holding `read`, when the core's registry is still the one made of
  // `entries`: Python code that ran since may have made another.
  void record_if_current(py::handle patterns, const CoreEntries& entries,
                         const std::vector<RegistryMirror::Read>& read);

  std::shared_ptr<catalogue::PatternLoader> core_;
  RegistryMirror mirror_;
  std::shared_ptr<TextMemo> texts_;
};

template <typename Step>
void LiveLoader::change(py::handle self, Step step) {
  with_all_state(self);
  const Before before = before_change();
  try {
    step(*core_);
  } catch (...) {
    write_back(self, before);
    throw;
  }
  write_back(self, before);
}

}  // namespace kestrun::bind::motifbank
