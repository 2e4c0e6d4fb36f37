#include "ftps/tls_policy.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/failure.h"
#include "base/local_path.h"
#include "base/password_mask.h"
#include "base/regular_file.h"
#include "ftps/chain_verification.h"

namespace subir {
namespace {

[[noreturn]] void refuse(const char* what)
{
    std::string text = std::string("SSL: ") + what;
    if (unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += mask_password(reason);
    }
    ERR_clear_error();
    throw failure(text);
}

// The address to match against the certificate, when `host` is a literal.
std::optional<std::string> address_literal(const std::string& host)
{
    std::error_code error;
    asio::ip::address address = asio::ip::make_address(host, error);
    if (error)
        return std::nullopt;
    if (address.is_v6()) {
        asio::ip::address_v6 without_zone = address.to_v6();
        without_zone.scope_id(0);
        return without_zone.to_string();
    }
    return address.to_string();
}

// The platform's bundle of anchors, read at the first look-up that the
// anchors already loaded cannot answer, then never again (its certificates
// stay in the store). The look-up's data is the file's path until then.
std::string* pending_bundle(X509_LOOKUP* lookup)
{
    return static_cast<std::string*>(X509_LOOKUP_get_method_data(lookup));
}

int load_bundle_on_demand(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                          X509_OBJECT* found)
{
    std::unique_ptr<std::string> path(pending_bundle(lookup));
    if (!path)
        return 0;
    X509_LOOKUP_set_method_data(lookup, nullptr);
    // What the eager load reports is of no use in a handshake's failure
    // text: an anchor that is missing shows as the chain's own error.
    ERR_set_mark();
    X509_load_cert_crl_file(lookup, path->c_str(), X509_FILETYPE_PEM);
    ERR_pop_to_mark();
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    X509_OBJECT* loaded =
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
    if (loaded == nullptr || type != X509_LU_X509)
        return 0;
    // The store keeps its reference; the caller takes one of its own, as
    // from the other look-ups.
    X509* anchor = X509_OBJECT_get0_X509(loaded);
    if (X509_OBJECT_set1_X509(found, anchor) != 1)
        return 0;
    X509_free(anchor);
    return 1;
}

void free_pending_bundle(X509_LOOKUP* lookup) { delete pending_bundle(lookup); }

X509_LOOKUP_METHOD* bundle_on_demand_method()
{
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("bundle on demand");
        if (m != nullptr) {
            X509_LOOKUP_meth_set_get_by_subject(m, load_bundle_on_demand);
            X509_LOOKUP_meth_set_free(m, free_pending_bundle);
        }
        return m;
    }();
    return method;
}

// The platform's default anchors, the same folder and bundle file that
// SSL_CTX_set_default_verify_paths names (environment overrides included),
// but looked up only when a chain needs an anchor that is not loaded yet.
// Parsing the whole bundle up front costs about 1 MiB of memory and the
// pages of every key decoder, for some 150 certificates of which a run
// needs one at most (none when CA_FILE holds the server's anchor).
void add_default_anchors_on_demand(SSL_CTX* native)
{
    X509_STORE* store = SSL_CTX_get_cert_store(native);
    // The folder first: its hashed names find one anchor without reading
    // the others.
    X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (folder == nullptr || X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT) != 1)
        refuse("no se pudo cargar el almacén de certificados del sistema");
    const char* bundle = std::getenv(X509_get_default_cert_file_env());
    if (bundle == nullptr)
        bundle = X509_get_default_cert_file();
    X509_LOOKUP_METHOD* method = bundle_on_demand_method();
    X509_LOOKUP* file = method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
    if (file == nullptr)
        refuse("no se pudo cargar el almacén de certificados del sistema");
    X509_LOOKUP_set_method_data(file, new std::string(bundle));
}

}  // namespace

std::vector<x509_pointer> read_trust_anchors(const std::filesystem::path& file)
{
    // Read through our own open, never OpenSSL's: a FIFO must not hold the
    // program, and on Windows the name goes through the wide API.
    const std::string bytes = regular_file(file).read_all(most_anchor_file_bytes);
    const std::unique_ptr<BIO, decltype(&BIO_free)> input(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
    if (!input)
        refuse("sin memoria para CA_FILE");
    std::vector<x509_pointer> anchors;
    while (X509* anchor = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr))
        anchors.emplace_back(anchor, &X509_free);
    // The end of the input shows as an error of its own; a damaged block
    // after good ones also stops the reading, and what was read stays.
    ERR_clear_error();
    if (anchors.empty())
        throw failure("no contiene ningún certificado en formato PEM "
                      "(\"-----BEGIN CERTIFICATE-----\")");
    return anchors;
}

void set_peer_name(SSL* ssl, const std::string& host)
{
    // OpenSSL takes an empty name as "no name to check", and C strings end
    // at the first NUL: either would leave the certificate's name unchecked.
    std::string_view name = host;
    if (name.find('\0') != std::string_view::npos)
        refuse("el nombre del servidor contiene un carácter nulo");
    if (const auto address = address_literal(host)) {
        // RFC 6066 admits host names only in SNI.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address->c_str()) != 1)
            refuse("la dirección del servidor no se puede comprobar en el certificado");
        return;
    }
    // "example.net." is the same name as "example.net"; SNI carries the
    // name without the final dot (RFC 6066).
    if (name.ends_with('.'))
        name.remove_suffix(1);
    if (name.empty())
        refuse("el nombre del servidor está vacío; no se puede comprobar el certificado");
    const std::string dns_name(name);
    if (SSL_set_tlsext_host_name(ssl, dns_name.c_str()) != 1)
        refuse("el nombre del servidor no se puede enviar en el saludo TLS (SNI)");
    if (SSL_set1_host(ssl, dns_name.c_str()) != 1)
        refuse("el nombre del servidor no se puede comprobar en el certificado");
}

asio::ssl::context create_ssl_context(const std::optional<std::filesystem::path>& extra_anchors,
                                      tls_peer peer)
{
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX* native = context.native_handle();

    // The chain must lead to a trusted anchor; the name is checked per
    // handshake, where the host is known (channel::handshake).
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    add_default_anchors_on_demand(native);
    use_platform_chain_verification(native);
    if (extra_anchors) {
        X509_STORE* store = SSL_CTX_get_cert_store(native);
        try {
            for (const auto& anchor : read_trust_anchors(*extra_anchors))
                if (X509_STORE_add_cert(store, anchor.get()) != 1)
                    refuse("certificado de CA_FILE rechazado");
        } catch (const failure& unusable) {
            throw failure("SSL: no se pudo cargar CA_FILE " + utf8_from_path(*extra_anchors) +
                          ": " + unusable.what());
        }
    }

    const bool ftps = peer == tls_peer::ftps_server;
    if (ftps && SSL_CTX_set_cipher_list(native, "DEFAULT@SECLEVEL=1") != 1)
        refuse("lista de cifrados rechazada");
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        (ftps && SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1))
        refuse("versión de TLS rechazada");

    // Sessions are offered explicitly on data connections; the context's
    // own client cache would add nothing.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    return context;
}

}  // namespace subir
