// FeatureSignatureExtractor: signature and context records of one file.
#pragma once

#include <pybind11/pybind11.h>

// Hidden like pybind11's own types, which the classes here hold.
#pragma GCC visibility push(hidden)

namespace kestrun::bind::treelens {

namespace py = pybind11;

// Defines FeatureSignatureExtractor, a plain ast.NodeVisitor class, in `module`.
void define_signature_extractor(py::module_& module);

// Whether the class answers every method as it defines them (none patched, no attribute hook).
bool extractor_class_untouched();

}  // namespace kestrun::bind::treelens

#pragma GCC visibility pop
