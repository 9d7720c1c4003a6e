// The forms of a set of secrets found in a text in one pass, and masked.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/secrets/secret_forms.h"
#include "lang/key_automaton.h"

namespace kestrun::common::secrets {

using Secrets = std::vector<std::shared_ptr<const SecretForms>>;

// An automaton over every form of every secret, made once: a text costs one pass however many
// and however long the secrets are. Occurrences that overlap, of one form or of two secrets (a
// key that begins another, keys that share their ends, a key of one repeated character), are one
// stretch masked whole, so that none leaves a piece of another shown.
class SecretsMasker {
 public:
  explicit SecretsMasker(Secrets secrets);

  const Secrets& secrets() const { return secrets_; }

  // The text with every occurrence its secret's rule hides made "***", and the user
  // information of every URL.
  std::string mask(std::string_view text) const;

 private:
  Secrets secrets_;
  std::vector<const FormPattern*> patterns_;  // by the automaton's tag
  lang::KeyAutomaton automaton_;
};

}  // namespace kestrun::common::secrets
