// The loopback TLS limit for the benchmark: one TLS 1.2 connection that
// carries a file into a receiver that throws the bytes away, with nothing
// else in the way (no FTP, no file written on the other side).
//
//   tls_limit receive CERT KEY PORTFILE   listens on 127.0.0.1 (a free port,
//                                         written to PORTFILE), takes one
//                                         connection, reads it to its end
//   tls_limit send PORT CAFILE FILE       sends FILE, then closes the TLS
//                                         connection and waits for the peer's
//
// Both sides use 16 KiB records, as the upload does. Linux only: a tool of
// the benchmark, not of the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "tls_limit: %s\n", what);
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

int receive(const char* cert, const char* key, const char* port_file)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1)
        fail("server context");
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("listen");
    {
        std::ofstream out(std::string(port_file) + ".tmp");
        out << ntohs(address.sin_port) << "\n";
    }
    std::rename((std::string(port_file) + ".tmp").c_str(), port_file);
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0)
        fail("accept");
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) != 1)
        fail("handshake");
    std::vector<char> buffer(65536);
    unsigned long long total = 0;
    for (;;) {
        std::size_t count = 0;
        if (SSL_read_ex(ssl, buffer.data(), buffer.size(), &count) != 1)
            break;
        total += count;
    }
    if (SSL_get_error(ssl, 0) != SSL_ERROR_ZERO_RETURN)
        fail("the stream did not end with a TLS close");
    SSL_shutdown(ssl);
    std::printf("%llu\n", total);
    return 0;
}

int send(const char* port, const char* ca_file, const char* file)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, ca_file, nullptr) != 1 ||
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1)
        fail("client context");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int connection = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("connect");
    int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, connection);
    if (SSL_connect(ssl) != 1)
        fail("handshake");
    std::FILE* source = std::fopen(file, "rb");
    if (source == nullptr)
        fail("open");
    std::vector<char> buffer(16384);
    for (;;) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), source);
        if (count == 0)
            break;
        std::size_t written = 0;
        if (SSL_write_ex(ssl, buffer.data(), count, &written) != 1)
            fail("write");
    }
    std::fclose(source);
    if (SSL_shutdown(ssl) == 0) {
        char rest[256];
        while (SSL_read(ssl, rest, sizeof rest) > 0) {
        }
    }
    close(connection);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "receive") == 0)
        return receive(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "send") == 0)
        return send(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: tls_limit receive CERT KEY PORTFILE | send PORT CAFILE FILE\n");
    return 2;
}
