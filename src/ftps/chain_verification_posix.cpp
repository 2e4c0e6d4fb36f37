#include "ftps/chain_verification.h"

namespace subir {

// OpenSSL's own verification, against the store create_ssl_context filled.
void use_platform_chain_verification(SSL_CTX*) {}

}  // namespace subir
