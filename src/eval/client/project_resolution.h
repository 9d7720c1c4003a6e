// A project name to the service's project id, answered from the client's cache or from one
// listing of the organisation's projects, which replaces the cache whole.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "lang/value.h"

namespace kestrun::eval::client {

class ProjectDirectory {
 public:
  virtual ~ProjectDirectory() = default;
  // The cached id of `name`, if any.
  virtual std::optional<lang::Value> cached_id(const lang::Value& name) = 0;
  // list_projects(): each project's name and id, in reply order.
  virtual std::vector<std::pair<lang::Value, lang::Value>> list_projects() = 0;
  virtual void replace_cache(const lang::Value& cache) = 0;
};

// Raises ValidationError naming the listed projects when the service has none of that name.
lang::Value resolve_project_id(ProjectDirectory& directory, const lang::Value& name, bool refresh);

}  // namespace kestrun::eval::client
