#include "ftps/ftp_tls.h"

#include "base/failure.h"

namespace subir {

ftp_tls::ftp_tls(asio::ssl::context context) : ftp_client(std::move(context)) {}

void ftp_tls::auth()
{
    voidcmd("AUTH TLS");
    if (has_unread_input()) {
        // Bytes that came in the clear after the reply could be taken for
        // replies of the secured connection: someone on the path may have
        // injected them.
        close();
        throw failure("el servidor envió datos sin cifrar después de aceptar AUTH TLS");
    }
    control().handshake(host());
}

void ftp_tls::login(const std::string& user, const std::string& password)
{
    if (!control().secure())
        auth();
    ftp_client::login(user, password);
}

void ftp_tls::prot_p()
{
    voidcmd("PBSZ 0");
    voidcmd("PROT P");
    prot_p_ = true;
}

data_connection ftp_tls::ntransfercmd(const std::string& command,
                                      std::optional<std::uint64_t> rest)
{
    data_connection data = ftp_client::ntransfercmd(command, rest);
    if (prot_p_) {
        try {
            data.connection->handshake(host());
        } catch (...) {
            abandon_transfer(*data.connection);
        }
    }
    return data;
}

}  // namespace subir
