// Who judges the server's certificate chain: OpenSSL on Linux, the
// system's chain engine on Windows. Either way each fault of a chain is
// refused in the control connection's handshake, before the user name is
// sent, with OpenSSL's text for that fault, which the explanations of a
// failed night are written against.
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

#include "test_session.h"

namespace subir::testing {
namespace {

struct fault_case {
    const char* name;
    const char* certificate;  // stem in the test certificates' folder
    const char* host;
    const char* anchors;      // CA_FILE's stem; nullptr: none
    int error;                // the OpenSSL verify error told
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class ChainFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(ChainFault, IsRefusedWithItsOwnText)
{
    const auto& c = GetParam();
    fake_server_options options;
    options.certificate = c.certificate;
    fake_ftps_server server(options);
    auto config = config_for(server, c.host);
    if (c.anchors != nullptr)
        config.CA_FILE = certs_dir() / (std::string(c.anchors) + ".pem");
    else
        config.CA_FILE.reset();
    captured_console console;

    const auto text = failure_text([&] { program_connection(config); });
    const std::string told = std::string("(") + X509_verify_cert_error_string(c.error) + ")";
    EXPECT_NE(text.find("SSL"), std::string::npos) << text;
    EXPECT_NE(text.find("certificate verify failed"), std::string::npos) << text;
    EXPECT_NE(text.find(told), std::string::npos) << text;
    EXPECT_EQ(server.transcript(), std::vector<std::string>{"AUTH TLS"});
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, ChainFault,
    ::testing::Values(
        fault_case{"expired", "expired", "localhost", "ca", X509_V_ERR_CERT_HAS_EXPIRED},
        fault_case{"wrong_name", "wrongname", "localhost", "ca", X509_V_ERR_HOSTNAME_MISMATCH},
        fault_case{"wrong_address", "wrongname", "127.0.0.1", "ca",
                   X509_V_ERR_IP_ADDRESS_MISMATCH},
        fault_case{"unknown_root", "localhost", "localhost", nullptr,
                   X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        fault_case{"unknown_self_signed", "selfsigned", "localhost", "ca",
                   X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        fault_case{"intermediate_nowhere", "viaintermediate", "localhost", "ca",
                   X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        fault_case{"key_below_the_security_level", "rsa768", "localhost", "ca",
                   X509_V_ERR_EE_KEY_TOO_SMALL}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace subir::testing
