// The pattern catalogue as the LLM provider rule sees it. The binding implements it over the
// catalogue module bound at load (or its core matcher), reading the module flag at call time.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner {

// The parts of the catalogue's answer that the provider rule reads.
struct CatalogueAnswer {
  lang::Value provider;
  lang::Value wrapper;  // None when the provider is reached directly
  lang::Value tracing_support;
};

// An ordinary error raised by the catalogue; interruption and exit requests never become one.
class CatalogueFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Catalogue {
 public:
  virtual ~Catalogue() = default;
  // Whether the catalogue could be bound when the module was loaded.
  virtual bool available() = 0;
  // The answer for a dotted call name, or nullopt when nothing matches. A hit also becomes the
  // scanner's last catalogue answer. Throws CatalogueFailure.
  virtual std::optional<CatalogueAnswer> match(std::string_view call_string) = 0;
};

}  // namespace kestrun::scanner::ast_scanner
