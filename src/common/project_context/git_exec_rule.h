// The programs a git run may execute under the kernel's rule (host/exec_rule.h): git and what it
// needs to start, and the programs the user's own filter drivers name, which git runs to hash a
// file again. A program a scanned repository names is none of them, so it cannot run however it
// reaches git: a driver the status guard missed fails as a program that cannot be executed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrun::common::project_context {

// The file `name` stands for as the system's execvp finds it on the folders of `search_path`
// (PATH's form; an empty entry is the working directory): `name` itself when it is an absolute
// path, else the first executable regular file of that name. None when there is none, and for a
// relative path with a "/", which names a file of the folder the program runs in.
std::optional<std::string> program_on_path(const std::string& name, const std::string& search_path);

// The folders execvp searches: PATH, or the system's default where it is unset.
std::string executable_search_path();

// Whether the file at `path` is an ELF program, which starts nothing but its interpreter before
// its own code.
bool is_elf_program(const std::string& path);

// What a git run executes: `git` itself, its exec path (git starts its own programs from there,
// its status in a submodule included) and the ELF interpreter each of those names. A script of
// the exec path gets no interpreter: the commands git writes in the shell do not run. An empty
// `exec_path` is none.
std::vector<std::string> git_programs(const std::string& git, const std::string& exec_path);

// What the commands of the user's own filter drivers (`commands`, as git's configuration holds
// them) execute, found as git finds them: a command that holds a character special to the shell
// (a space included) runs through the shell, which is admitted with the program its first word
// names; any other is a program of its own. Each comes with what the kernel executes to start
// it: its ELF interpreter, or the interpreter of its "#!" line. A command a repository names is
// not among them: the status guard switches those off.
std::vector<std::string> user_filter_programs(const std::vector<std::string>& commands,
                                              const std::string& exec_path);

}  // namespace kestrun::common::project_context
