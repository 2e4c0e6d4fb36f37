// The platform's own trust anchors. On Windows OpenSSL's default paths name
// a folder that normally does not exist, so the certificates a Windows user
// trusts live only in the system's "ROOT" certificate store.
#pragma once

#include <openssl/types.h>

namespace subir {

// Adds the certificates of the Windows "ROOT" system store to the context's
// trust store, beside whatever it already holds. Does nothing elsewhere, and
// nothing when the store cannot be opened: verification then simply finds
// fewer anchors and fails with its own text.
void add_platform_trust_anchors(SSL_CTX* context);

}  // namespace subir
