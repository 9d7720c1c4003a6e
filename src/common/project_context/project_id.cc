/*
 * Turns whatever identifies a project into a stable id: remote addresses are normalized so their
 * SSH and HTTPS forms agree, then the first present source among remote, fingerprint and directory
 * name is tagged, hashed with SHA-256 and shaped as a UUID; with none present, a random UUID is
 * returned.
 */
#include "common/project_context/project_id.h"

#include <array>

#include "lang/hash.h"
#include "lang/path.h"
#include "lang/text.h"

namespace kestrun::common::project_context {

namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"https://", "http://", "ssh://", "git://"};

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// A 128-bit value in the canonical 8-4-4-4-12 form.
std::string uuid_form(std::string_view hex32) {
  return std::string(hex32.substr(0, 8)) + "-" + std::string(hex32.substr(8, 4)) + "-" +
         std::string(hex32.substr(12, 4)) + "-" + std::string(hex32.substr(16, 4)) + "-" +
         std::string(hex32.substr(20, 12));
}

}  // namespace

std::string normalize_remote_url(std::string_view url) {
  std::string text = lang::text::strip(url);
  for (std::string_view scheme : kSchemes) {
    if (text.starts_with(scheme)) {
      text.erase(0, scheme.size());
      break;
    }
  }
  if (text.starts_with("git@")) {
    text.erase(0, 4);
    if (const size_t colon = text.find(':'); colon != std::string::npos) text[colon] = '/';
  }
  if (text.ends_with(".git")) text.resize(text.size() - 4);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return lang::text::lower(text);
}

std::string generate_customer_project_id(const std::optional<std::string>& remote_url,
                                         const std::optional<std::string>& fingerprint,
                                         const std::optional<std::string>& project_root) {
  std::string input;
  if (present(remote_url)) {
    input = "git-remote:" + normalize_remote_url(*remote_url);
  } else if (present(fingerprint)) {
    input = "fingerprint:" + *fingerprint;
  } else if (present(project_root)) {
    input = "dirname:" + lang::path::name(*project_root);
  } else {
    return lang::uuid4();
  }
  // Only the first 32 of the digest's 64 hex digits are used; the tags keep a fingerprint from
  // yielding the same id as a remote or directory name of the same text.
  return uuid_form(lang::sha256_hex(input));
}

}  // namespace kestrun::common::project_context
