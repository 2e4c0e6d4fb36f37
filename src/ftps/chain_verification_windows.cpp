// wincrypt.h before any OpenSSL header, our own included: OpenSSL's
// headers undo the macros it defines (X509_NAME and others) only when they
// come after it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// CERT_CHAIN_PARA's time limit for what the engine fetches.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>
#include <wincrypt.h>

#include "ftps/chain_verification.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "base/utf16.h"

namespace subir {
namespace {

// What the engine fetches for one chain (missing intermediates, a root
// from Windows Update, the revocation lists or OCSP answers) gets this long
// altogether for the revocation part, and this long for each other fetch:
// the handshake waits for the engine, and a night must never hang on it.
constexpr DWORD fetch_time_limit_ms = 10'000;

// SSL_EXTRA_CERT_CHAIN_POLICY_PARA's SECURITY_FLAG_IGNORE_UNKNOWN_CA, which
// <wininet.h> defines with the rest of WinINet.
constexpr DWORD ignore_unknown_root = 0x00000100;
// And its SECURITY_FLAG_IGNORE_REVOCATION.
constexpr DWORD ignore_revocation = 0x00000080;

// What the chain's own status says that no SSL policy lets pass: checked
// after the policy too, so that an engine whose policy leaves one out
// (Wine's passes a chain without its root) still refuses the chain.
constexpr DWORD decisive_faults = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED |
                                  CERT_TRUST_IS_NOT_SIGNATURE_VALID |
                                  CERT_TRUST_IS_NOT_VALID_FOR_USAGE |
                                  CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC |
                                  CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_EXPLICIT_DISTRUST;

struct store_closer {
    void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using store_ptr = std::unique_ptr<void, store_closer>;

struct certificate_freer {
    void operator()(const CERT_CONTEXT* certificate) const
    {
        CertFreeCertificateContext(certificate);
    }
};
using certificate_ptr = std::unique_ptr<const CERT_CONTEXT, certificate_freer>;

struct chain_freer {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using chain_ptr = std::unique_ptr<const CERT_CHAIN_CONTEXT, chain_freer>;

struct x509_freer {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using x509_ptr = std::unique_ptr<X509, x509_freer>;

// A refusal: OpenSSL's code for the fault and the certificate it is about
// (0 the server's own, counting up towards the root).
struct refusal {
    int error;
    int depth;
};

// `certificate` in DER, added to `store`; the store's own copy when
// `added` is given.
bool add_to_store(HCERTSTORE store, X509* certificate, PCCERT_CONTEXT* added = nullptr)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate, &der);
    if (size <= 0)
        return false;
    const bool done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der,
                                                       static_cast<DWORD>(size),
                                                       CERT_STORE_ADD_USE_EXISTING, added) != 0;
    OPENSSL_free(der);
    return done;
}

x509_ptr x509_of(PCCERT_CONTEXT certificate)
{
    const unsigned char* der = certificate->pbCertEncoded;
    return x509_ptr(d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded)));
}

// CA_FILE's anchors: the certificates of the context's own store, which on
// Windows holds nothing else (the system's anchors are the engine's).
bool is_extra_anchor(X509_STORE* anchors, PCCERT_CONTEXT certificate)
{
    const x509_ptr candidate = x509_of(certificate);
    if (!candidate)
        return false;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(anchors);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (anchor != nullptr && X509_cmp(anchor, candidate.get()) == 0)
            return true;
    }
    return false;
}

HRESULT ssl_policy_status(PCCERT_CHAIN_CONTEXT chain, const std::wstring* server_name,
                          DWORD checks_ignored)
{
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = checks_ignored;
    // Without a name the policy checks none: an address is checked by
    // OpenSSL alone (name_mismatch).
    ssl.pwszServerName = server_name ? const_cast<wchar_t*>(server_name->c_str()) : nullptr;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    // A revocation server out of reach does not refuse the server, as in a
    // browser; a certificate found revoked does.
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        return TRUST_E_FAIL;
    return static_cast<HRESULT>(status.dwError);
}

// The element of the chain that carries `flag`, counted from the server's.
int depth_of(PCCERT_CHAIN_CONTEXT chain, DWORD flag)
{
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i)
        if (simple->rgpElement[i]->TrustStatus.dwErrorStatus & flag)
            return static_cast<int>(i);
    return 0;
}

// Windows' verdict as the OpenSSL verify error for the same fault: the
// explanations of the failures are written against those.
refusal refusal_of(HRESULT status, PCCERT_CHAIN_CONTEXT chain, bool by_address)
{
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const int top = static_cast<int>(simple->cElement) - 1;
    switch (status) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
        return {top == 0 ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
                         : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
                top};
    case CERT_E_CHAINING:
        return {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, top};
    case CERT_E_EXPIRED: {
        const int depth = depth_of(chain, CERT_TRUST_IS_NOT_TIME_VALID);
        const CERT_INFO* info = simple->rgpElement[depth]->pCertContext->pCertInfo;
        return {CertVerifyTimeValidity(nullptr, const_cast<CERT_INFO*>(info)) < 0
                    ? X509_V_ERR_CERT_NOT_YET_VALID
                    : X509_V_ERR_CERT_HAS_EXPIRED,
                depth};
    }
    case CERT_E_CN_NO_MATCH:
        return {by_address ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH, 0};
    case CRYPT_E_REVOKED:
    case CERT_E_REVOKED:
        return {X509_V_ERR_CERT_REVOKED, depth_of(chain, CERT_TRUST_IS_REVOKED)};
    case CERT_E_REVOCATION_FAILURE:
    case CRYPT_E_REVOCATION_OFFLINE:
    case CRYPT_E_NO_REVOCATION_CHECK:
        return {X509_V_ERR_UNABLE_TO_GET_CRL, 0};
    case TRUST_E_EXPLICIT_DISTRUST:
        return {X509_V_ERR_CERT_REJECTED, depth_of(chain, CERT_TRUST_IS_EXPLICIT_DISTRUST)};
    case CERT_E_WRONG_USAGE:
    case CERT_E_PURPOSE:
        return {X509_V_ERR_INVALID_PURPOSE, 0};
    case TRUST_E_CERT_SIGNATURE:
        return {X509_V_ERR_CERT_SIGNATURE_FAILURE,
                depth_of(chain, CERT_TRUST_IS_NOT_SIGNATURE_VALID)};
    case TRUST_E_BASIC_CONSTRAINTS:
        return {X509_V_ERR_INVALID_CA, depth_of(chain, CERT_TRUST_INVALID_BASIC_CONSTRAINTS)};
    case CERT_E_PATHLENCONST:
        return {X509_V_ERR_PATH_LENGTH_EXCEEDED, 0};
    case CERT_E_CRITICAL:
        return {X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, 0};
    default:
        return {X509_V_ERR_CERT_UNTRUSTED, 0};
    }
}

// The policy's status for the gravest of the chain's own faults.
HRESULT status_of_faults(DWORD faults)
{
    if (faults & CERT_TRUST_IS_PARTIAL_CHAIN)
        return CERT_E_CHAINING;
    if (faults & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return CERT_E_UNTRUSTEDROOT;
    if (faults & CERT_TRUST_IS_EXPLICIT_DISTRUST)
        return TRUST_E_EXPLICIT_DISTRUST;
    if (faults & CERT_TRUST_IS_REVOKED)
        return CRYPT_E_REVOKED;
    if (faults & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return TRUST_E_CERT_SIGNATURE;
    if (faults & CERT_TRUST_IS_NOT_TIME_VALID)
        return CERT_E_EXPIRED;
    if (faults & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return CERT_E_WRONG_USAGE;
    return CERT_E_CHAINING;  // a cycle
}

// OpenSSL's floor for the security level (SSL_CTX_set_security_level):
// the bits a key or a signature must give at least.
int bits_at_level(int level)
{
    static constexpr int floors[] = {0, 80, 112, 128, 192, 256};
    if (level <= 0)
        return 0;
    return floors[level > 5 ? 5 : level];
}

// The keys and signatures of the chain Windows built, held to the level
// OpenSSL's own verification holds them to: the policy asks for at least
// 80 bits, and Windows' floor is its own and may change.
std::optional<refusal> below_security_level(PCCERT_CHAIN_CONTEXT chain, int level)
{
    const int floor = bits_at_level(level);
    if (floor == 0)
        return std::nullopt;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const int top = static_cast<int>(simple->cElement) - 1;
    for (int depth = 0; depth <= top; ++depth) {
        const x509_ptr certificate = x509_of(simple->rgpElement[depth]->pCertContext);
        if (!certificate)
            return refusal{X509_V_ERR_UNSPECIFIED, depth};
        EVP_PKEY* key = X509_get0_pubkey(certificate.get());
        if (key == nullptr || EVP_PKEY_get_security_bits(key) < floor)
            return refusal{depth == 0 ? X509_V_ERR_EE_KEY_TOO_SMALL
                                      : X509_V_ERR_CA_KEY_TOO_SMALL,
                           depth};
        // The root's own signature vouches for nothing.
        if (depth == top && (X509_get_extension_flags(certificate.get()) & EXFLAG_SS) != 0)
            continue;
        int signature_bits = 0;
        if (X509_get_signature_info(certificate.get(), nullptr, nullptr, &signature_bits,
                                    nullptr) != 1 ||
            signature_bits < floor)
            return refusal{depth == 0 ? X509_V_ERR_EE_KEY_TOO_SMALL : X509_V_ERR_CA_MD_TOO_WEAK,
                           depth};
    }
    return std::nullopt;
}

// The name check OpenSSL makes everywhere else, with the name or address
// set_peer_name gave the connection. None given is refused: no handshake
// passes without a check of the name.
std::optional<refusal> name_mismatch(X509* server, X509_VERIFY_PARAM* param)
{
    const char* name = X509_VERIFY_PARAM_get0_host(param, 0);
    const std::unique_ptr<char, void (*)(void*)> address(
        X509_VERIFY_PARAM_get1_ip_asc(param), [](void* p) { OPENSSL_free(p); });
    if (address)
        return X509_check_ip_asc(server, address.get(), 0) == 1
                   ? std::nullopt
                   : std::optional<refusal>(refusal{X509_V_ERR_IP_ADDRESS_MISMATCH, 0});
    if (name != nullptr)
        return X509_check_host(server, name, 0, X509_VERIFY_PARAM_get_hostflags(param), nullptr) ==
                       1
                   ? std::nullopt
                   : std::optional<refusal>(refusal{X509_V_ERR_HOSTNAME_MISMATCH, 0});
    return refusal{X509_V_ERR_HOSTNAME_MISMATCH, 0};
}

std::optional<refusal> windows_verdict(X509_STORE_CTX* context)
{
    X509* server = X509_STORE_CTX_get0_cert(context);
    if (server == nullptr)
        return refusal{X509_V_ERR_UNSPECIFIED, 0};
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);

    // What the engine may use beyond the system's stores: the rest of the
    // chain the server sent, and CA_FILE's anchors.
    store_ptr extra{CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)};
    if (!extra)
        return refusal{X509_V_ERR_OUT_OF_MEM, 0};
    PCCERT_CONTEXT added = nullptr;
    if (!add_to_store(extra.get(), server, &added))
        return refusal{X509_V_ERR_UNSPECIFIED, 0};
    const certificate_ptr server_certificate{added};
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; i < sk_X509_num(sent); ++i)
        add_to_store(extra.get(), sk_X509_value(sent, i));
    X509_STORE* anchors = X509_STORE_CTX_get0_store(context);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(anchors);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            add_to_store(extra.get(), anchor);

    LPSTR server_auth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    // The size of the form that ends at the time limit, which every
    // Windows since Vista (and Wine) takes.
    para.cbSize = offsetof(CERT_CHAIN_PARA, pStrongSignPara);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = server_auth;
    para.dwUrlRetrievalTimeout = fetch_time_limit_ms;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // The user's engine: its ROOT store shows the machine's roots too, and
    // under the scheduled task the user is the task's account.
    if (!CertGetCertificateChain(HCCE_CURRENT_USER, server_certificate.get(), nullptr,
                                 extra.get(), &para,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                     CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                                 nullptr, &built) ||
        built == nullptr)
        return refusal{X509_V_ERR_UNSPECIFIED, 0};
    const chain_ptr chain{built};
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
        return refusal{X509_V_ERR_UNSPECIFIED, 0};

    const char* name = X509_VERIFY_PARAM_get0_host(param, 0);
    const std::unique_ptr<char, void (*)(void*)> address(
        X509_VERIFY_PARAM_get1_ip_asc(param), [](void* p) { OPENSSL_free(p); });
    std::optional<std::wstring> wide_name;
    if (!address && name != nullptr) {
        wide_name = wide_from_utf8(name);
        if (!wide_name)
            return refusal{X509_V_ERR_HOSTNAME_MISMATCH, 0};
    }
    const std::wstring* server_name = wide_name ? &*wide_name : nullptr;
    // The policy again with each allowance its answer calls for, each at
    // most once, in whatever order the engine tells of them.
    const DWORD faults = chain->TrustStatus.dwErrorStatus;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CHAIN_ELEMENT* root = simple->rgpElement[simple->cElement - 1];
    DWORD checks_ignored = 0;
    HRESULT status = S_OK;
    for (;;) {
        status = ssl_policy_status(chain.get(), server_name, checks_ignored);
        DWORD allowance = 0;
        if (status == CERT_E_UNTRUSTEDROOT && is_extra_anchor(anchors, root->pCertContext))
            // The root is not one Windows trusts: one of CA_FILE's may
            // stand in for it, and everything else is still Windows' to
            // judge.
            allowance = ignore_unknown_root;
        else if ((status == CRYPT_E_NO_REVOCATION_CHECK || status == CRYPT_E_REVOCATION_OFFLINE ||
                  status == CERT_E_REVOCATION_FAILURE) &&
                 (faults & CERT_TRUST_IS_REVOKED) == 0)
            // The policy's flags above allow this already; an engine that
            // does not take them (Wine's) gets it told this way.
            allowance = ignore_revocation;
        if (allowance == 0 || (checks_ignored & allowance) != 0)
            break;
        checks_ignored |= allowance;
    }
    if (status != S_OK)
        return refusal_of(status, chain.get(), address != nullptr);
    const DWORD allowed =
        (checks_ignored & ignore_unknown_root) != 0 ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0;
    if (const DWORD left = faults & decisive_faults & ~allowed)
        return refusal_of(status_of_faults(left), chain.get(), address != nullptr);

    SSL* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const int level = ssl != nullptr ? SSL_get_security_level(ssl) : 1;
    if (auto weak = below_security_level(chain.get(), level))
        return weak;
    return name_mismatch(server, param);
}

int verify_with_windows(X509_STORE_CTX* context, void*)
{
    std::optional<refusal> refused;
    // What the look-ups above leave in OpenSSL's error queue (a name check
    // on a connection checked by address, say) is not the handshake's
    // failure: that is told by the verify error alone.
    ERR_set_mark();
    try {
        refused = windows_verdict(context);
    } catch (...) {
        // Nothing may leave a callback of OpenSSL's.
        refused = refusal{X509_V_ERR_UNSPECIFIED, 0};
    }
    ERR_pop_to_mark();
    if (!refused) {
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error_depth(context, refused->depth);
    X509_STORE_CTX_set_current_cert(context, X509_STORE_CTX_get0_cert(context));
    X509_STORE_CTX_set_error(context, refused->error);
    return 0;
}

}  // namespace

void use_platform_chain_verification(SSL_CTX* context)
{
    SSL_CTX_set_cert_verify_callback(context, verify_with_windows, nullptr);
}

}  // namespace subir
