// Who decides whether a server's certificate chain is trusted. On Linux it
// is OpenSSL, against the system's store and CA_FILE's anchors. On Windows
// it is the system's own chain engine, as for a browser: Windows keeps only
// part of the roots it trusts on disk and fetches the others, and missing
// intermediates, while it builds a chain (Automatic Root Certificates
// Update, AIA), and it knows what has been revoked or distrusted since.
// OpenSSL's copy of the ROOT store would see none of that.
#pragma once

#include <openssl/types.h>

namespace subir {

// On Windows puts the chain engine in place of OpenSSL's verification of
// the server's chain on every connection made with `context`: the chain
// the server sent goes to CertGetCertificateChain and its result through
// CertVerifyCertificateChainPolicy's SSL policy with the server's name.
// The anchors already in the context's own store (CA_FILE's) still count:
// a chain that Windows rejects only because its root is not one Windows
// trusts passes when that root is one of them. On top of what Windows
// checks, the name is checked as OpenSSL checks it elsewhere and every key
// and signature of the chain must meet the connection's security level.
// A refusal is told with OpenSSL's verify error for the same fault
// (SSL_get_verify_result), so that its explanation is the same on both
// systems. Does nothing elsewhere.
void use_platform_chain_verification(SSL_CTX* context);

}  // namespace subir
