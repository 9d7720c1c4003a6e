// A rule the kernel holds over a child program and everything it starts: they may execute the
// files it names and what lies beneath the folders it names, and nothing else; any other execve
// fails with EACCES. Landlock gives it to an unprivileged process (Linux 5.13 and later, when
// the kernel was built with it and it is not disabled); the rule binds files, not names, so a
// link or a second name of an admitted file is admitted too, and a file behind another name is
// not. Where the kernel offers none, there is no rule.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lang/file_descriptor.h"

namespace kestrun::host {

class ExecRule {
 public:
  // A rule admitting `paths`; a path that cannot be opened (missing, unreadable) admits
  // nothing. None when the kernel offers no such rule.
  static std::optional<ExecRule> admitting(const std::vector<std::string>& paths);

  // What the child enters (enter_exec_rule); it stays open, close-on-exec, while the rule lives.
  int descriptor() const { return ruleset_.get(); }

 private:
  explicit ExecRule(lang::FileDescriptor ruleset) : ruleset_(std::move(ruleset)) {}
  lang::FileDescriptor ruleset_;
};

// Whether the kernel offers the rule at all.
bool kernel_offers_exec_rule();

// Puts the calling process, and everything it starts from now on, under the rule of
// `ruleset_fd` (ExecRule::descriptor); false, errno set, when it cannot. Only async-signal-safe
// calls, for a child of fork() about to execute its program.
bool enter_exec_rule(int ruleset_fd);

}  // namespace kestrun::host
