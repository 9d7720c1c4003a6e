// Digests in lower-case hexadecimal (hashlib's hexdigest()).
#pragma once

#include <string>
#include <string_view>

namespace kestrun::lang {

std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
std::string uuid4();  // str(uuid.uuid4())

// hashlib.sha256() fed chunk by chunk, for inputs too large to gather first.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  // hashlib's copy(): a digest that goes on from where `other` stands, `other` unchanged.
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256&) = delete;
  Sha256& operator=(Sha256&& other) noexcept;
  void update(std::string_view data);
  std::string hex_digest();  // once, at the end

 private:
  void* context_;
};

}  // namespace kestrun::lang
