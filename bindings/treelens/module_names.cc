#include "module_names.h"

#include <array>
#include <utility>
#include <vector>

#include "lang/path.h"
#include "scanner_class.h"
#include "signatures.h"

namespace kestrun::bind::treelens {

namespace {

namespace core = scanner::ast_scanner;

// Indexed by core::EntryPoint.
constexpr std::array<const char*, 8> kEntryPointNames = {
    "extract_signatures_from_file",
    "extract_signatures_from_directory",
    "extract_context_from_file",
    "extract_context_from_directory",
    "scan_file",
    "scan_directory",
    "extract_metadata_from_file",
    "extract_metadata_from_directory",
};

class ScannerThroughModule : public core::FileScanner {
 public:
  ScannerThroughModule(py::object scanner, const std::string& source, ThroughModule& module)
      : scanner_(std::move(scanner)), source_(source), module_(module) {}
  lang::Value scan_source() override { return module_.take(scanner_.attr("scan_source")()); }
  lang::Value extract_metadata(const lang::Value& detections,
                               const lang::Value& args_data) override {
    return module_.take(scanner_.attr("extract_metadata")(
        module_.give(detections), module_.give(args_data), to_pystr(source_)));
  }
  std::shared_ptr<const core::ParsedSource> parsed() const override { return nullptr; }

 private:
  py::object scanner_;
  std::string source_;
  ThroughModule& module_;
};

class ExtractorThroughModule : public core::FileExtractor {
 public:
  ExtractorThroughModule(py::object extractor, ThroughModule& module)
      : extractor_(std::move(extractor)), module_(module) {}
  lang::Value extract_from_source(const std::string& source,
                                  std::shared_ptr<const core::ParsedSource>) override {
    return module_.take(extractor_.attr("extract_from_source")(to_pystr(source)));
  }
  lang::Value extract_context(const lang::Value& signatures, const std::string& source) override {
    return module_.take(
        extractor_.attr("extract_context")(module_.give(signatures), to_pystr(source)));
  }

 private:
  py::object extractor_;
  ThroughModule& module_;
};

// What the module's names held once it had defined them: (interned name, the object).
std::vector<std::pair<PyObject*, PyObject*>>* recorded = nullptr;  // leaked with the module
PyObject* file_walker = nullptr;
PyObject* walker_name = nullptr;
PyObject* walker_function = nullptr;

bool names_untouched(py::handle module) {
  PyObject* dict = PyModule_GetDict(module.ptr());
  for (const auto& [name, object] : *recorded) {
    if (PyDict_GetItemWithError(dict, name) != object) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
  }
  return _PyType_Lookup(reinterpret_cast<PyTypeObject*>(file_walker), walker_name) ==
             walker_function &&
         scanner_class_untouched() && extractor_class_untouched();
}

}  // namespace

std::unique_ptr<core::FileScanner> ThroughModule::scanner(const std::string& file_path,
                                                          const std::string& source) {
  py::object scanner = module_.attr("ASTScanner")(to_pystr(file_path), to_pystr(source));
  return std::make_unique<ScannerThroughModule>(std::move(scanner), source, *this);
}

std::unique_ptr<core::FileExtractor> ThroughModule::extractor(const std::string& file_path) {
  return std::make_unique<ExtractorThroughModule>(
      module_.attr("FeatureSignatureExtractor")(to_pystr(file_path)), *this);
}

lang::Value ThroughModule::detect_workflow_patterns(const lang::Value& detections,
                                                    const lang::Value& contexts) {
  return take(module_.attr("detect_workflow_patterns")(give(detections), give(contexts)));
}

lang::Value ThroughModule::build_call_graph(const lang::Value& detections,
                                            const lang::Value& workflows,
                                            const lang::Value& contexts) {
  return take(module_.attr("build_call_graph")(give(detections), give(workflows), give(contexts)));
}

lang::Value ThroughModule::entry_point(core::EntryPoint entry, const std::string& path) {
  return take(module_.attr(kEntryPointNames[static_cast<size_t>(entry)])(to_pystr(path)));
}

std::vector<std::string> ThroughModule::walk_python_files(const std::string& directory) {
  std::vector<std::string> paths;
  for (py::handle path :
       module_.attr("FileWalker").attr("walk_python_files")(to_pystr(directory))) {
    paths.push_back(from_pypath(path));
  }
  return paths;
}

std::string ThroughModule::format_output(const lang::Value& results,
                                         const std::string& format_type) {
  return from_pystr(module_.attr("format_output")(give(results), to_pystr(format_type)));
}

void ThroughModule::write_output(const std::string& output_path, const lang::Value& results,
                                 const std::string& format_type) {
  lang::path::write_file(output_path, format_output(results, format_type));
}

py::object ThroughModule::give(const lang::Value& value) {
  given_.push_back(value);
  return conversion_.to_python(value);
}

ModuleNamesNow::ModuleNamesNow(py::handle module, core::Catalogue* catalogue) {
  if (names_untouched(module)) {
    own_.emplace(catalogue);
  } else {
    through_module_.emplace(module);
  }
}

core::ModuleNames& ModuleNamesNow::names() {
  if (own_) return *own_;
  return *through_module_;
}

void record_module_names(py::handle module) {
  recorded = new std::vector<std::pair<PyObject*, PyObject*>>();
  std::vector<const char*> names = {"ASTScanner",       "FeatureSignatureExtractor",
                                    "FileWalker",       "detect_workflow_patterns",
                                    "build_call_graph", "format_output"};
  names.insert(names.end(), kEntryPointNames.begin(), kEntryPointNames.end());
  for (const char* name : names) {
    recorded->emplace_back(PyUnicode_InternFromString(name),
                           py::object(module.attr(name)).release().ptr());
  }
  file_walker = module.attr("FileWalker").ptr();
  walker_name = PyUnicode_InternFromString("walk_python_files");
  walker_function = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(file_walker), walker_name);
}

}  // namespace kestrun::bind::treelens
