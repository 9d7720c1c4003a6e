// The text a local folder is handed to the digest library as. The library clones from the
// network when the text names a hosting site (as in ~/src/github.com/org/repo) and drops a
// trailing ".git", so such a folder goes in through a link of a plain name that resolves to it;
// the library resolves the link and reads the same tree under the same file paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::scanner::pipeline {

class DigestSource {
 public:
  // Without the library's host names every folder goes through the link.
  DigestSource(std::string_view folder,
               const std::optional<std::vector<std::string>>& remote_host_names);
  ~DigestSource();  // removes the link and its private directory
  DigestSource(const DigestSource&) = delete;
  DigestSource& operator=(const DigestSource&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string link_directory_;  // empty when the folder is handed over as it is
};

// True when the library reads `folder` as the local folder it names.
bool read_as_local_folder(std::string_view folder, const std::vector<std::string>& host_names);

}  // namespace kestrun::scanner::pipeline
