// The TLS policy of every connection the program makes.
#pragma once

#include <filesystem>
#include <optional>

#include <asio/ssl/context.hpp>

namespace subir {

// A new client context: TLS 1.2 only, "DEFAULT@SECLEVEL=1", the server's
// chain verified against the platform's default trust anchors (plus the
// PEM anchors of `extra_anchors`, when given) and its name checked at every
// handshake (see channel::handshake). Throws failure when OpenSSL refuses a
// setting or the extra anchors cannot be loaded.
asio::ssl::context create_ssl_context(
    const std::optional<std::filesystem::path>& extra_anchors = std::nullopt);

}  // namespace subir
