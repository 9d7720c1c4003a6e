/*
 * Keeps the installed HTTP transport in one file-level pointer, which set_http_transport replaces
 * and http_transport reads.
 */
#include "host/http.h"

namespace kestrun::host {

namespace {
// Never deleted here; while it is null, http_transport raises instead of returning.
HttpTransport* g_transport = nullptr;
}

HostObject::~HostObject() = default;
HttpFailure::~HttpFailure() = default;
HostPackageError::~HostPackageError() = default;

void set_http_transport(HttpTransport* transport) { g_transport = transport; }

HttpTransport& http_transport() {
  if (!g_transport) {
    throw lang::PyError(lang::PyErrorKind::RuntimeError, "no HTTP transport installed");
  }
  return *g_transport;
}

}  // namespace kestrun::host
