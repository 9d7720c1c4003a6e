// Command-line parsing through the interpreter's argparse.
#include "host/arg_parser.h"

#include <pybind11/pybind11.h>

#include "host/py_arguments.h"
#include "host/py_value.h"
#include "lang/errors.h"

namespace kestrun::bind {

namespace {

class PythonArgumentParser : public host::ArgumentParser {
 public:
  // Builds an argparse parser from the spec and parses the process's own command line, since
  // parse_args with no arguments reads sys.argv. The result is the namespace as a dict, converted
  // to a core value.
  lang::Value parse_args(const host::CommandLineSpec& spec) override {
    py::module_ argparse = py::module_::import("argparse");
    py::dict parser_settings;
    parser_settings["description"] = to_pystr(spec.description);
    if (!spec.epilog.empty()) parser_settings["epilog"] = to_pystr(spec.epilog);
    // RawDescriptionHelpFormatter prints the description and epilog with their line breaks as
    // written, instead of rewrapping them.
    if (spec.raw_description) {
      parser_settings["formatter_class"] = argparse.attr("RawDescriptionHelpFormatter");
    }
    py::object parser = argparse.attr("ArgumentParser")(**parser_settings);
    add_arguments(parser, spec);
    py::object namespace_;
    try {
      namespace_ = parser.attr("parse_args")();
    } catch (py::error_already_set& error) {
      // argparse has printed usage or help; the core ends the process its own way.
      if (!error.matches(PyExc_SystemExit)) throw;
      // argparse signals help output or a usage error by raising SystemExit. Its code (0 after
      // --help, 2 after a usage error) goes to the core as lang::SystemExit.
      throw lang::SystemExit(from_python(error.value().attr("code")));
    }
    return from_python(py::module_::import("builtins").attr("vars")(namespace_));
  }
};

}  // namespace

// Each option becomes one add_argument call, with its flags as positional names and its settings
// as keywords. The default is always passed, so an option left off the command line gets the
// spec's value.
void add_arguments(py::handle parser, const host::CommandLineSpec& spec) {
  for (const host::CommandLineOption& option : spec.options) {
    py::tuple flags(option.flags.size());
    for (size_t i = 0; i < option.flags.size(); ++i) flags[i] = to_pystr(option.flags[i]);
    py::dict settings;
    settings["help"] = to_pystr(option.help);
    settings["default"] = to_python(option.default_value);
    // store_true makes the option take no value on the command line.
    if (option.is_flag) settings["action"] = "store_true";
    if (option.required) settings["required"] = true;
    if (!option.choices.empty()) {
      py::list choices;
      for (const std::string& choice : option.choices) choices.append(to_pystr(choice));
      settings["choices"] = choices;
    }
    if (!option.dest.empty()) settings["dest"] = to_pystr(option.dest);
    parser.attr("add_argument")(*flags, **settings);
  }
}

// The caller owns the returned parser.
host::ArgumentParser* make_python_argument_parser() { return new PythonArgumentParser(); }

}  // namespace kestrun::bind
