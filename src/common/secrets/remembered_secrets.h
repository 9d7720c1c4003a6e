// The secrets the console handlers mask in every record: the HTTP library's own debug lines
// print a request's address, query and all, a program may log its own key, and an error may
// show one. A secret is remembered while anything holds it (a client, a handle, a call in
// progress), however many there are; after that, the most recent of those no longer held stay,
// a bounded number, as an error may outlive its client.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/secrets/secret_forms.h"

namespace kestrun::common::secrets {

// Holds secrets remembered for as long as it lives. Empty secrets are no secrets.
class HeldSecrets {
 public:
  HeldSecrets() = default;
  explicit HeldSecrets(const std::vector<std::string>& secrets);
  HeldSecrets(HeldSecrets&& other) noexcept;
  HeldSecrets& operator=(HeldSecrets&& other) noexcept;
  HeldSecrets(const HeldSecrets&) = delete;
  HeldSecrets& operator=(const HeldSecrets&) = delete;
  ~HeldSecrets();

 private:
  void release() noexcept;
  std::vector<std::string> secrets_;  // distinct
};

// The text with every remembered secret hidden as `redact` hides them.
std::string redact_remembered(std::string_view text);

// The forms of a secret: those of the remembered one, or made now.
std::shared_ptr<const SecretForms> forms_of(const std::string& secret);

}  // namespace kestrun::common::secrets
