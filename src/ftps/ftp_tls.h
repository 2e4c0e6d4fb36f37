// FTP over explicit TLS (RFC 4217): "AUTH TLS" before the login, and with
// "PROT P" every data connection inside TLS.
#pragma once

#include "ftps/ftp_client.h"

namespace subir {

class ftp_tls : public ftp_client {
public:
    explicit ftp_tls(asio::ssl::context context);

    // AUTH TLS and the control connection's handshake, then the login.
    void login(const std::string& user, const std::string& password) override;

    // "AUTH TLS" and the handshake of the control connection.
    void auth();

    // "PBSZ 0", then "PROT P"; from then on data connections are protected.
    void prot_p();

    bool data_protected() const { return prot_p_; }

    // The plain step, then a TLS handshake without an offered session.
    data_connection ntransfercmd(const std::string& command,
                                 std::optional<std::uint64_t> rest = std::nullopt) override;

private:
    bool prot_p_ = false;
};

}  // namespace subir
