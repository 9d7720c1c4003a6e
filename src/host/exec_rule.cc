#include "host/exec_rule.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "lang/errors.h"
#include "lang/path.h"

namespace kestrun::host {

namespace {

// The one access the rule handles: what it does not admit stays as the system has it.
constexpr __u64 kExecute = LANDLOCK_ACCESS_FS_EXECUTE;

int create_ruleset(const landlock_ruleset_attr* attributes, size_t size, __u32 flags) {
  return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attributes, size, flags));
}

}  // namespace

bool kernel_offers_exec_rule() {
  // ENOSYS on a kernel without Landlock, EOPNOTSUPP where it is built in but disabled.
  return create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

std::optional<ExecRule> ExecRule::admitting(const std::vector<std::string>& paths) {
  const landlock_ruleset_attr attributes{.handled_access_fs = kExecute};
  lang::FileDescriptor ruleset(create_ruleset(&attributes, sizeof attributes, 0));
  if (ruleset.get() < 0) return std::nullopt;
  for (const std::string& path : paths) {
    std::string system_path;
    try {
      system_path = lang::path::os_path(path);
    } catch (const lang::PyError&) {
      continue;  // a NUL names no file
    }
    const lang::FileDescriptor file(::open(system_path.c_str(), O_PATH | O_CLOEXEC));
    if (file.get() < 0) continue;
    const landlock_path_beneath_attr beneath{.allowed_access = kExecute, .parent_fd = file.get()};
    // Refused only for a file of a kind that cannot be executed (a socket, say).
    ::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
  }
  return ExecRule(std::move(ruleset));
}

bool enter_exec_rule(int ruleset_fd) {
  // The kernel lets an unprivileged process bind itself only once it can gain no privileges.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) == 0;
}

}  // namespace kestrun::host
