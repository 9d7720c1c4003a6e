// Command lines of the stage entry points, parsed by the interpreter's argparse (installed
// by the bindings), so usage lines, help and exit status 2 are the standard ones.
#pragma once

#include <string>
#include <vector>

#include "lang/value.h"

namespace kestrun::host {

struct CommandLineOption {
  std::vector<std::string> flags;  // e.g. {"-i", "--input"}; the long one names the result key
  std::string help;
  lang::Value default_value;
  bool is_flag = false;  // takes no value: present means true ("store_true")
  bool required = false;
  std::vector<std::string> choices = {};  // empty: any value
  std::string dest = {};                  // empty: the name argparse derives from the flags
};

struct CommandLineSpec {
  std::string description;
  std::vector<CommandLineOption> options;
  std::string epilog = {};       // empty: none
  bool raw_description = false;  // description and epilog printed exactly as written
};

class ArgumentParser {
 public:
  virtual ~ArgumentParser() = default;
  // Parses the process's arguments into a dict of option name -> value. Usage errors and
  // --help end the process by throwing lang::SystemExit after the parser printed its text.
  virtual lang::Value parse_args(const CommandLineSpec& spec) = 0;
};

void set_argument_parser(ArgumentParser* parser);

// The installed parser's answer; without one (no interpreter) a RuntimeError.
lang::Value parse_command_line(const CommandLineSpec& spec);

}  // namespace kestrun::host
