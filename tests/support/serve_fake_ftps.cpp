// Serves the scripted FTPS server with its usual behaviour until standard
// input ends, so that it can be checked against other FTPS clients:
//   serve_fake_ftps [certificate-stem] [nocache] [tls11|tls13|tls12and13] [ipv6]
// prints the port, then the transcript and data connections at the end.
#include <cstdio>
#include <iostream>
#include <string>

#include "fake_ftps_server.h"

int main(int argc, char** argv)
{
    subir::testing::fake_server_options options;
    options.step_timeout = std::chrono::seconds(30);
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "nocache") {
            options.cache_sessions = false;
            options.require_reuse = false;
        } else if (argument == "tls11") {
            options.versions = subir::testing::tls_versions::tls11_only;
        } else if (argument == "tls13") {
            options.versions = subir::testing::tls_versions::tls13_only;
        } else if (argument == "ipv6") {
            options.ipv6 = true;
        } else if (argument == "tls12and13") {
            options.versions = subir::testing::tls_versions::tls12_and_13;
        } else {
            options.certificate = argument;
        }
    }
    subir::testing::fake_ftps_server server(options);
    std::cout << server.port() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    for (const auto& line : server.transcript())
        std::cout << "> " << line << '\n';
    std::cout << "control session " << server.control_session_id() << '\n';
    for (const auto& data : server.data_connections())
        std::cout << "data tls=" << data.tls << " reused=" << data.session_reused
                  << " id=" << data.session_id << " offered=" << data.offered_session_id
                  << " close_notify=" << data.client_close_notify << " bytes=" << data.bytes << '\n';
    for (const auto& [path, content] : server.files())
        std::cout << "file " << path << " " << content.size() << '\n';
}
