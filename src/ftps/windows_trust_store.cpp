#ifdef _WIN32
// wincrypt.h before any OpenSSL header, our own included: OpenSSL's
// headers undo the macros it defines (X509_NAME and others) only when they
// come after it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#endif

#include "ftps/windows_trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace subir {

#ifdef _WIN32

namespace {

struct cert_store_closer {
    void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using cert_store_ptr = std::unique_ptr<void, cert_store_closer>;

struct x509_deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using x509_ptr = std::unique_ptr<X509, x509_deleter>;

}  // namespace

void add_platform_trust_anchors(SSL_CTX* context)
{
    cert_store_ptr system_store{CertOpenSystemStoreW(0, L"ROOT")};
    if (!system_store)
        return;
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);

    // A certificate OpenSSL cannot parse is skipped; the errors it leaves
    // must not end up in the text of a later, unrelated TLS failure.
    ERR_set_mark();
    // Each call frees the context it is given, so the walk leaks nothing when
    // it runs to its end, which it always does.
    PCCERT_CONTEXT entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(system_store.get(), entry)) != nullptr) {
        // Store entries usually carry X509_ASN_ENCODING | PKCS_7_ASN_ENCODING.
        if ((entry->dwCertEncodingType & X509_ASN_ENCODING) == 0)
            continue;
        const unsigned char* der = entry->pbCertEncoded;
        x509_ptr certificate{d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded))};
        if (certificate)
            X509_STORE_add_cert(trusted, certificate.get());  // the store takes its own reference
    }
    ERR_pop_to_mark();
}

#else

void add_platform_trust_anchors(SSL_CTX*) {}

#endif

}  // namespace subir
