// The TLS policy of every connection the program makes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/ssl/context.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace subir {

using x509_pointer = std::unique_ptr<X509, decltype(&X509_free)>;

// A PEM file of trust anchors holds more than enough in this many bytes:
// the system's whole bundle is about 200 KiB.
constexpr std::size_t most_anchor_file_bytes = 4 * 1024 * 1024;

// The certificates of the PEM file `file` (CA_FILE), opened so that it
// cannot hold the program (base/regular_file.h). Throws failure whose text
// is the reason alone: the file cannot be read, is not a regular file, or
// holds no PEM certificate (a DER file, say).
std::vector<x509_pointer> read_trust_anchors(const std::filesystem::path& file);

// Whom the context talks to. The backup server is FileZilla Server, which
// the fixed policy is made for; a web service (the notice sent after a
// night) is any host on the Internet, which may have left TLS 1.2 behind
// and has no reason to need OpenSSL's older security level.
enum class tls_peer { ftps_server, web_service };

// A new client context: for the FTPS server TLS 1.2 only and
// "DEFAULT@SECLEVEL=1"; for a web service TLS 1.2 or later and OpenSSL's
// defaults. Either way the server's chain is verified against the
// platform's default trust anchors (plus the PEM anchors of
// `extra_anchors`, when given), on Windows by the system's chain engine
// (ftps/chain_verification.h), and its name checked at every handshake
// (see channel::handshake). Throws failure when OpenSSL refuses a setting
// or the extra anchors cannot be loaded.
asio::ssl::context create_ssl_context(
    const std::optional<std::filesystem::path>& extra_anchors = std::nullopt,
    tls_peer peer = tls_peer::ftps_server);

// What the next handshake on `ssl` checks the certificate against: an
// address literal as an IP entry (an IPv6 zone index is local routing, not
// part of the address), anything else as a DNS name, which is also sent
// as SNI. Throws failure when the name is empty or OpenSSL refuses any of
// it: no handshake ever runs without the name check.
void set_peer_name(SSL* ssl, const std::string& host);

}  // namespace subir
