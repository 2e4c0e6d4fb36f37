#include "ftps/tls_policy.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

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

}  // namespace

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
