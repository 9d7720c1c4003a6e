/*
 * Maps a project name to its id, from the directory's cache unless a refresh is asked, else from a
 * fresh listing that replaces the whole cache, even when the name is then not found.
 */
#include "eval/client/project_resolution.h"

#include <string>

#include "lang/errors.h"
#include "lang/repr.h"

namespace kestrun::eval::client {

using lang::Value;

Value resolve_project_id(ProjectDirectory& directory, const Value& name, bool refresh) {
  if (!refresh) {
    if (std::optional<Value> id = directory.cached_id(name)) return *id;
  }
  // Built whole before it replaces the old cache, so a failed listing leaves that intact.
  Value cache = Value::dict();
  for (const auto& [project_name, project_id] : directory.list_projects()) {
    cache[lang::str(project_name)] = project_id;
  }
  directory.replace_cache(cache);

  // Cache keys are the str() of listed names, but only string names are looked up: a name of 5
  // fails even when a project is listed as '5'.
  const Value* id = name.is_str() ? cache.get(name.as_str()) : nullptr;
  if (id) return *id;
  Value names = Value::list();
  for (const auto& entry : cache.as_dict()) names.append(entry.key);
  throw lang::PackageError(
      "ValidationError",
      "Project '" + lang::str(name) +
          "' not found in your organization. Available projects: " + lang::repr(names));
}

}  // namespace kestrun::eval::client
