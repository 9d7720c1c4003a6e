#include "common/project_context/git_exec_rule.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lang/file_descriptor.h"
#include "lang/path.h"
#include "lang/utf8.h"

namespace kestrun::common::project_context {

namespace {

// What execvp searches where PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";
// The shell git runs a command through, and the characters that make it do so.
constexpr std::string_view kShell = "/bin/sh";
constexpr std::string_view kShellSpecial = "|&;<>()$`\\\"' \t\n*?[#~=%";
// The kernel reads this much of a file to tell its kind, a "#!" line included, and follows at
// most this many interpreters in a row.
constexpr size_t kLeadingBytes = 256;
constexpr int kMostInterpreters = 4;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_executable_file(const std::string& system_path) {
  struct stat st;
  return ::stat(system_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(system_path.c_str(), X_OK) == 0;
}

bool read_at(int fd, void* buffer, size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

// The interpreter an ELF file of this machine's word size names (PT_INTERP).
template <typename Header, typename ProgramHeader>
std::optional<std::string> elf_interpreter(int fd) {
  Header header;
  if (!read_at(fd, &header, sizeof header, 0) || header.e_phentsize != sizeof(ProgramHeader)) {
    return std::nullopt;
  }
  for (size_t i = 0; i < header.e_phnum; ++i) {
    ProgramHeader program;
    if (!read_at(fd, &program, sizeof program,
                 static_cast<off_t>(header.e_phoff + i * sizeof program))) {
      return std::nullopt;
    }
    if (program.p_type != PT_INTERP) continue;
    if (program.p_filesz == 0 || program.p_filesz > PATH_MAX) return std::nullopt;
    std::string interpreter(static_cast<size_t>(program.p_filesz), '\0');
    if (!read_at(fd, interpreter.data(), interpreter.size(),
                 static_cast<off_t>(program.p_offset))) {
      return std::nullopt;
    }
    interpreter.resize(std::strlen(interpreter.c_str()));
    return interpreter;
  }
  return std::nullopt;  // linked statically
}

// What the kernel executes to start the file at `system_path`: the interpreter its ELF header
// names, or, when `scripts`, the one its "#!" line names.
std::optional<std::string> interpreter_of(const std::string& system_path, bool scripts) {
  const lang::FileDescriptor fd(::open(system_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char leading[kLeadingBytes];
  const ssize_t count = fd.get() < 0 ? -1 : ::pread(fd.get(), leading, sizeof leading, 0);
  if (count < 4) return std::nullopt;
  const std::string_view start(leading, static_cast<size_t>(count));
  if (start.starts_with(ELFMAG)) {
    if (start.size() <= EI_CLASS) return std::nullopt;
    if (start[EI_CLASS] == ELFCLASS64) return elf_interpreter<Elf64_Ehdr, Elf64_Phdr>(fd.get());
    if (start[EI_CLASS] == ELFCLASS32) return elf_interpreter<Elf32_Ehdr, Elf32_Phdr>(fd.get());
    return std::nullopt;
  }
  if (!scripts || !start.starts_with("#!")) return std::nullopt;
  std::string_view line = start.substr(2, start.find('\n') - 2);
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  const std::string_view interpreter = line.substr(0, std::min(line.find(' '), line.find('\t')));
  if (!interpreter.starts_with('/')) return std::nullopt;
  return std::string(interpreter);
}

// `program` (a system path) and the interpreters the kernel executes to start it, added to
// `programs` as texts.
void add_with_interpreters(std::string program, bool scripts, std::vector<std::string>& programs) {
  for (int level = 0; level <= kMostInterpreters; ++level) {
    std::optional<std::string> interpreter = interpreter_of(program, scripts);
    programs.push_back(lang::utf8::decode_surrogateescape(program));
    if (!interpreter) return;
    program = std::move(*interpreter);
  }
}

// The first word of a shell command, when it is a plain one: the program the shell runs.
std::optional<std::string> plain_first_word(std::string_view command) {
  while (!command.empty() && (is_blank(command.front()) || command.front() == '\n')) {
    command.remove_prefix(1);
  }
  const std::string_view word = command.substr(0, command.find_first_of(" \t\n"));
  if (word.empty() || word.find_first_of(kShellSpecial) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(word);
}

}  // namespace

bool is_elf_program(const std::string& path) {
  const lang::FileDescriptor fd(
      ::open(lang::path::os_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char leading[SELFMAG];
  return fd.get() >= 0 && read_at(fd.get(), leading, sizeof leading, 0) &&
         std::string_view(leading, sizeof leading) == ELFMAG;
}

std::string executable_search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? std::string(path) : std::string(kDefaultSearchPath);
}

std::optional<std::string> program_on_path(const std::string& name,
                                           const std::string& search_path) {
  if (name.empty()) return std::nullopt;
  const std::string system_name = lang::path::os_path(name);
  // A path of its own: one relative to the folder git runs in is not known here.
  if (system_name.find('/') != std::string::npos) {
    return system_name.starts_with('/') ? std::optional<std::string>(name) : std::nullopt;
  }
  std::string_view folders = search_path;
  while (true) {
    const size_t end = std::min(folders.find(':'), folders.size());
    const std::string_view folder = folders.substr(0, end);
    const std::string candidate =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" + system_name;
    if (is_executable_file(candidate)) return lang::utf8::decode_surrogateescape(candidate);
    if (end == folders.size()) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

std::vector<std::string> git_programs(const std::string& git, const std::string& exec_path) {
  std::vector<std::string> programs;
  add_with_interpreters(lang::path::os_path(git), false, programs);
  if (!exec_path.empty()) programs.push_back(exec_path);
  const std::string folder = lang::path::os_path(exec_path);
  if (DIR* listing = exec_path.empty() ? nullptr : ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string file = folder + "/" + entry->d_name;
      if (!is_executable_file(file)) continue;
      if (std::optional<std::string> interpreter = interpreter_of(file, false)) {
        programs.push_back(lang::utf8::decode_surrogateescape(*interpreter));
      }
    }
    ::closedir(listing);
  }
  std::ranges::sort(programs);
  programs.erase(std::ranges::unique(programs).begin(), programs.end());
  return programs;
}

std::vector<std::string> user_filter_programs(const std::vector<std::string>& commands,
                                              const std::string& exec_path) {
  // Git puts its exec path in front of PATH for what it starts.
  const std::string search_path = lang::path::os_path(exec_path) + ":" + executable_search_path();
  std::vector<std::string> programs;
  for (const std::string& command : commands) {
    const std::string system_command = lang::path::os_path(command);
    std::optional<std::string> program;
    if (system_command.find_first_of(kShellSpecial) == std::string::npos) {
      program = system_command;
    } else {
      add_with_interpreters(std::string(kShell), true, programs);
      program = plain_first_word(system_command);
    }
    if (!program) continue;
    if (std::optional<std::string> found =
            program_on_path(lang::utf8::decode_surrogateescape(*program), search_path)) {
      add_with_interpreters(lang::path::os_path(*found), true, programs);
    }
  }
  std::ranges::sort(programs);
  programs.erase(std::ranges::unique(programs).begin(), programs.end());
  return programs;
}

}  // namespace kestrun::common::project_context
