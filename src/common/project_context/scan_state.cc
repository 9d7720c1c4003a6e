#include "common/project_context/scan_state.h"

#include <cerrno>
#include <string_view>

#include "lang/clock.h"
#include "lang/errors.h"
#include "lang/json.h"
#include "lang/path.h"
#include "lang/regular_file.h"
#include "lang/repr.h"
#include "lang/text.h"

namespace kestrun::common::project_context {

namespace {

namespace path = lang::path;

// kestrun writes about 400 bytes here, and keys that others add are kept; a file of a megabyte
// is no state of a scan, and its size may be holes that reading would fill with memory.
constexpr size_t kMaxStateFileSize = size_t{1} << 20;

// UTC, microseconds only when not zero, then "Z".
std::string utc_stamp() { return lang::clock::utcnow_isoformat() + "Z"; }

std::optional<std::string> with_forward_slashes(const std::optional<std::string>& text) {
  if (!text) return text;
  return lang::text::replace(*text, "\\", "/");
}

// The state folder and file are kestrun's own: a link at either was planted in the project, and
// writing through it would change whatever it leads to, a file of the project included.
void require_not_link(const std::string& own_path) {
  if (!path::is_link(own_path)) return;
  throw lang::PyError(lang::PyErrorKind::OSError,
                      "State path is a link, not written through: " + lang::repr_str(own_path));
}

}  // namespace

std::string state_dir(std::string_view project_root) {
  return path::normalize(path::join(project_root, kStateDir));
}

std::string state_file_path(std::string_view project_root) {
  return path::normalize(path::join(state_dir(project_root), kStateFile));
}

// The scanned project is untrusted: its state file is read only when it is a regular file (a
// FIFO would block the read) and no link leads to it.
lang::Value read_state(std::string_view project_root) {
  const std::string file = state_file_path(project_root);
  if (path::is_link(state_dir(project_root)) || path::is_link(file) || !path::exists(file)) {
    return lang::Value::dict();
  }
  // Undecodable bytes and nesting past the interpreter's limit (RecursionError) make the file
  // as unreadable as a broken one.
  try {
    return lang::json_load_regular_file(file, kMaxStateFileSize);
  } catch (const lang::OsError&) {
  } catch (const lang::JsonDecodeError&) {
  } catch (const lang::UnicodeDecodeError&) {
  } catch (const lang::PyError& error) {
    if (error.kind() != lang::PyErrorKind::RecursionError) throw;
  }
  return lang::Value::dict();
}

void write_state(std::string_view project_root, const lang::Value& state) {
  if (!state.is_dict()) {
    throw lang::PyError(lang::PyErrorKind::TypeError,
                        std::string("state must be a dict, not ") + lang::type_name(state));
  }
  const std::string folder = state_dir(project_root);
  require_not_link(folder);
  path::make_dirs(folder);
  const std::string file = state_file_path(project_root);
  require_not_link(file);
  lang::Value merged = read_state(project_root);
  // Only an object can take the new keys; anything else in the file is replaced.
  if (!merged.is_dict()) merged = lang::Value::dict();
  for (const auto& entry : state.as_dict()) merged.as_dict().set(entry.key, entry.value);
  merged["last_updated"] = utc_stamp();
  lang::JsonOptions options;
  options.indent = 2;
  // Indentation grows with nesting and escapes with non-ASCII text, so a state read within the
  // bound may be written a thousand times longer: past the bound the write stops, the old file
  // stays, and the next read still takes it. Another kind in the file's place refuses the write
  // as a directory does: a FIFO would block it.
  size_t written = 0;
  lang::write_regular_file(file, [&](const lang::path::ContentWriter& write) {
    lang::json_dump_chunks(merged, options, [&](std::string_view chunk) {
      written += chunk.size();
      if (written > kMaxStateFileSize) throw lang::OsError(EFBIG, file);
      write(chunk);
    });
  });
}

void update_scan_state(std::string_view project_root, const ScanRecord& scan) {
  const std::optional<std::string> repo_path = with_forward_slashes(scan.repo_path);
  const std::optional<std::string> git_root = with_forward_slashes(scan.git_root);
  lang::Value update = lang::Value::dict();
  update["last_scan_version_id"] = scan.scan_version_id;
  update["last_scan_id"] = scan.scan_version_id;
  update["last_scan_commit"] = scan.commit_sha;
  update["last_scan_timestamp"] = utc_stamp();
  if (repo_path && !repo_path->empty()) update["repo_path"] = *repo_path;
  if (git_root && !git_root->empty() && git_root != repo_path) update["git_root"] = *git_root;
  write_state(project_root, update);
}

lang::Value latest_scan_id(std::string_view project_root) {
  const lang::Value state = read_state(project_root);
  const lang::Value version = state.get_or("last_scan_version_id", nullptr);
  if (static_cast<bool>(version)) return version;
  return state.get_or("last_scan_id", nullptr);
}

}  // namespace kestrun::common::project_context
