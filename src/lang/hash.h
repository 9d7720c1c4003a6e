// Digests in lower-case hexadecimal (hashlib's hexdigest()).
#pragma once

#include <string>
#include <string_view>

namespace kestrun::lang {

std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
std::string uuid4();  // str(uuid.uuid4())

}  // namespace kestrun::lang
