#include "ftps/tls_policy.h"

#include <string_view>
#include <system_error>

#include <asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ftps/failure.h"
#include "ftps/windows_trust_store.h"

namespace subir {
namespace {

[[noreturn]] void refuse(const char* what)
{
    std::string text = std::string("SSL: ") + what;
    if (unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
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

}  // namespace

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

asio::ssl::context create_ssl_context(const std::optional<std::filesystem::path>& extra_anchors)
{
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX* native = context.native_handle();

    // The chain must lead to a trusted anchor; the name is checked per
    // handshake, where the host is known (channel::handshake).
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(native) != 1)
        refuse("no se pudo cargar el almacén de certificados del sistema");
    add_platform_trust_anchors(native);
    if (extra_anchors) {
        if (SSL_CTX_load_verify_locations(native, extra_anchors->string().c_str(), nullptr) != 1)
            refuse(("no se pudo cargar CA_FILE " + extra_anchors->string()).c_str());
    }

    if (SSL_CTX_set_cipher_list(native, "DEFAULT@SECLEVEL=1") != 1)
        refuse("lista de cifrados rechazada");
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1)
        refuse("versión de TLS rechazada");

    // Sessions are offered explicitly on data connections; the context's
    // own client cache would add nothing.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    return context;
}

}  // namespace subir
