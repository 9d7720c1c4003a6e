#include "common/secrets/remembered_secrets.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "common/secrets/secret_masker.h"

namespace kestrun::common::secrets {

namespace {

// Secrets no longer held that stay masked: enough for the errors of the last few dozen calls,
// each with its key, its "Bearer" header and its address's user information.
constexpr size_t kEndedSecrets = 64;

struct Known {
  std::shared_ptr<const SecretForms> forms;
  size_t holders = 0;
};

// Working out a secret's forms and the automaton lets the interpreter's other threads run (a
// long key polls for interrupts), which may make clients and log meanwhile: both are made
// outside the lock, and a text is masked with the secrets known when its masking began.
struct Remembered {
  std::mutex lock;
  std::unordered_map<std::string, Known> known;
  std::deque<std::string> ended;  // oldest first, none of them held
  // Bumped when a secret becomes known. One forgotten stays in the automaton until the next
  // is added: masking more never shows a secret.
  uint64_t version = 0;
  std::shared_ptr<const SecretsMasker> masker = std::make_shared<SecretsMasker>(Secrets());
  uint64_t masker_version = 0;

  // Under the lock: one holder more of a known secret.
  void hold(Known& entry, const std::string& secret) {
    if (entry.holders++ == 0) std::erase(ended, secret);
  }
};

// Leaked on purpose: log records may still come, and clients go, while the process exits.
Remembered& remembered() {
  static auto* state = new Remembered();
  return *state;
}

std::shared_ptr<const SecretsMasker> remembered_masker() {
  Remembered& state = remembered();
  Secrets secrets;
  uint64_t version;
  {
    std::lock_guard<std::mutex> held(state.lock);
    if (state.masker_version == state.version) return state.masker;
    version = state.version;
    secrets.reserve(state.known.size());
    for (const auto& [secret, entry] : state.known) secrets.push_back(entry.forms);
  }
  auto built = std::make_shared<const SecretsMasker>(std::move(secrets));
  std::lock_guard<std::mutex> held(state.lock);
  if (version > state.masker_version) {
    state.masker = built;
    state.masker_version = version;
  }
  return built;
}

}  // namespace

HeldSecrets::HeldSecrets(const std::vector<std::string>& secrets) {
  Remembered& state = remembered();
  std::vector<std::string> unknown;
  {
    std::lock_guard<std::mutex> held(state.lock);
    for (const std::string& secret : secrets) {
      if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end() ||
          std::find(unknown.begin(), unknown.end(), secret) != unknown.end()) {
        continue;
      }
      auto found = state.known.find(secret);
      if (found == state.known.end()) {
        unknown.push_back(secret);
        continue;
      }
      state.hold(found->second, secret);
      secrets_.push_back(secret);
    }
  }
  try {
    for (const std::string& secret : unknown) {
      // Made before the lock is taken: an interrupt may end it.
      auto forms = std::make_shared<const SecretForms>(secret);
      std::lock_guard<std::mutex> held(state.lock);
      auto [entry, added] = state.known.try_emplace(secret, Known{std::move(forms), 0});
      if (added) ++state.version;
      state.hold(entry->second, secret);
      secrets_.push_back(secret);
    }
  } catch (...) {
    release();
    throw;
  }
}

HeldSecrets::HeldSecrets(HeldSecrets&& other) noexcept : secrets_(std::move(other.secrets_)) {
  other.secrets_.clear();
}

HeldSecrets& HeldSecrets::operator=(HeldSecrets&& other) noexcept {
  if (this != &other) {
    release();
    secrets_ = std::move(other.secrets_);
    other.secrets_.clear();
  }
  return *this;
}

HeldSecrets::~HeldSecrets() { release(); }

void HeldSecrets::release() noexcept {
  if (secrets_.empty()) return;
  Remembered& state = remembered();
  std::vector<std::shared_ptr<const SecretForms>> forgotten;  // freed after the lock
  {
    std::lock_guard<std::mutex> held(state.lock);
    for (const std::string& secret : secrets_) {
      auto found = state.known.find(secret);
      if (found == state.known.end() || --found->second.holders != 0) continue;
      state.ended.push_back(secret);
      if (state.ended.size() > kEndedSecrets) {
        auto oldest = state.known.find(state.ended.front());
        forgotten.push_back(std::move(oldest->second.forms));
        state.known.erase(oldest);
        state.ended.pop_front();
      }
    }
  }
  secrets_.clear();
}

std::string redact_remembered(std::string_view text) { return remembered_masker()->mask(text); }

std::shared_ptr<const SecretForms> forms_of(const std::string& secret) {
  Remembered& state = remembered();
  {
    std::lock_guard<std::mutex> held(state.lock);
    auto found = state.known.find(secret);
    if (found != state.known.end()) return found->second.forms;
  }
  return std::make_shared<const SecretForms>(secret);
}

}  // namespace kestrun::common::secrets
