// Options of a core command line added to an argparse parser (a whole command line or a
// sub-command that a caller's parser owns).
#pragma once

#include <pybind11/pybind11.h>

#include "host/arg_parser.h"

namespace kestrun::bind {

void add_arguments(pybind11::handle parser, const host::CommandLineSpec& spec);

}  // namespace kestrun::bind
