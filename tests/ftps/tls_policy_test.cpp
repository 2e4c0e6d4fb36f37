// The TLS policy as a server meets it: which servers get a connection and
// which fail in the control connection's handshake, before any user name
// or password is sent.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/local_path.h"
#include "test_session.h"

namespace subir::testing {
namespace {

using subir::testing::tls_versions;

// Connects the program's client to a fake FTPS server, or inspects OpenSSL's settings directly, to
// pin down which peers are accepted. In TlsPolicy and TlsDefaultStore a table row picks the server
// or the trust anchors, program_connection makes the attempt, and the server's transcript tells
// how far it came: the full login, or AUTH TLS alone. TlsPolicyPeerName needs no server, as it
// reads back what set_peer_name stored in an SSL object. TlsDefaultStore changes environment
// variables of the whole process, so it sets them before connecting and puts them back afterwards.
struct policy_case {
    const char* name;
    const char* certificate;    // stem in the test certificates' folder
    tls_versions versions;
    const char* host;           // as FTP_HOST: a name or an address literal
    const char* anchors;        // CA_FILE's stem
    bool connects;
};

// Test names in CTest show the case, not its bytes.
void PrintTo(const policy_case& c, std::ostream* os) { *os << c.name; }

class TlsPolicy : public ::testing::TestWithParam<policy_case> {};

TEST_P(TlsPolicy, AdmitsOrRefusesTheServer)
{
    const auto& c = GetParam();
    fake_server_options options;
    options.certificate = c.certificate;
    options.versions = c.versions;
    fake_ftps_server server(options);
    auto config = config_for(server, c.host);
    // Replaces the CA that config_for fills in, so that a row can trust the self-signed
    // certificate instead.
    config.CA_FILE = certs_dir() / (std::string(c.anchors) + ".pem");
    captured_console console;
    // The message carries the host as configured, so a "localhost" row expects that name and not
    // an address.
    std::string connecting = "Conectando a " + std::string(c.host) + ":" + std::to_string(server.port()) + "...\n";

    if (c.connects) {
        auto ftp = program_connection(config);
        EXPECT_EQ(server.transcript(), login_commands);
        // Checked for each admitted row, including the server that also offers TLS 1.3: the client
        // must settle on 1.2 there.
        EXPECT_EQ(server.control_protocol(), "TLSv1.2");
        EXPECT_EQ(console.text(), connecting + "[OK] Conectado\n\n");
        return;
    }
    auto text = failure_text([&] { program_connection(config); });
    EXPECT_NE(text.find("SSL"), std::string::npos) << text;
    // The transcript is read after the close, when the client can no longer add a USER or PASS to
    // it.
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.transcript(), std::vector<std::string>{"AUTH TLS"});
    // The first message is printed before the attempt, so a refusal leaves it standing without the
    // "[OK]" line.
    EXPECT_EQ(console.text(), connecting);
}

// Refused rows differ from an admitted one in a single respect where possible, so the cause is
// clear: "wrong_name" changes only the certificate of "ca_signed_by_name", and the last row only
// the anchors of "ca_signed_by_address".
INSTANTIATE_TEST_SUITE_P(
    Servers, TlsPolicy,
    ::testing::Values(
        policy_case{"ca_signed_by_address", "localhost", tls_versions::tls12, "127.0.0.1", "ca", true},
        policy_case{"ca_signed_by_name", "localhost", tls_versions::tls12, "localhost", "ca", true},
        policy_case{"tls13_and_12_ends_on_12", "localhost", tls_versions::tls12_and_13, "127.0.0.1", "ca", true},
        policy_case{"tls13_only", "localhost", tls_versions::tls13_only, "127.0.0.1", "ca", false},
        policy_case{"tls11_only", "localhost", tls_versions::tls11_only, "127.0.0.1", "ca", false},
        policy_case{"rsa1024_admitted", "rsa1024", tls_versions::tls12, "127.0.0.1", "ca", true},
        policy_case{"rsa768_refused", "rsa768", tls_versions::tls12, "127.0.0.1", "ca", false},
        policy_case{"wrong_name", "wrongname", tls_versions::tls12, "localhost", "ca", false},
        policy_case{"wrong_name_by_address", "wrongname", tls_versions::tls12, "127.0.0.1", "ca", false},
        policy_case{"self_signed_untrusted", "selfsigned", tls_versions::tls12, "127.0.0.1", "ca", false},
        policy_case{"self_signed_trusted_through_ca_file", "selfsigned", tls_versions::tls12, "127.0.0.1", "selfsigned", true},
        policy_case{"ca_signed_but_only_the_self_signed_added", "localhost", tls_versions::tls12, "127.0.0.1", "selfsigned", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The servers beyond the policy's version bounds (tls11_only and
// tls13_only above) are refused for their version alone: the program's own
// context with just that bound moved to take them in completes the
// handshake on that version, so no cipher, signature or refusal of the
// server's stands in for the bound.
struct version_bound_case {
    const char* name;
    tls_versions versions;
    bool floor;  // the bound moved: the floor, or else the ceiling
    int moved_to;
    const char* protocol;
};

void PrintTo(const version_bound_case& c, std::ostream* os) { *os << c.name; }

class TlsVersionBound : public ::testing::TestWithParam<version_bound_case> {};

TEST_P(TlsVersionBound, ServerBeyondItIsReachedWithThatBoundMovedAlone)
{
    const auto& c = GetParam();
    fake_server_options options;
    options.versions = c.versions;
    fake_ftps_server server(options);
    asio::ssl::context moved = create_ssl_context(certs_dir() / "ca.pem");
    SSL_CTX* native = moved.native_handle();
    ASSERT_EQ(c.floor ? SSL_CTX_set_min_proto_version(native, c.moved_to)
                      : SSL_CTX_set_max_proto_version(native, c.moved_to),
              1);
    FTP_TLS_Fixed ftp(std::move(moved));
    ftp.connect(server.host(), server.port(), test_timeout);
    ftp.login("ftpbrax", "secreto");
    EXPECT_EQ(server.control_protocol(), c.protocol);
    EXPECT_EQ(server.transcript(),
              (std::vector<std::string>{"AUTH TLS", "USER ftpbrax", "PASS secreto"}));
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, TlsVersionBound,
    ::testing::Values(version_bound_case{"floor_to_tls11", tls_versions::tls11_only, true,
                                         TLS1_1_VERSION, "TLSv1.1"},
                      version_bound_case{"ceiling_to_tls13", tls_versions::tls13_only, false,
                                         TLS1_3_VERSION, "TLSv1.3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every form FTP_HOST can take either sets a check of the certificate's
// name or address, or is refused before the handshake: none leaves the
// handshake without one.
TEST(TlsPolicyPeerName, EveryHostFormIsCheckedOrRefused)
{
    struct host_case {
        std::string host;
        const char* dns_name;  // checked and sent as SNI; nullptr: none
        const char* address;   // checked as an IP entry; nullptr: none
    };
    // A trailing dot is dropped from a name and a zone such as "%1" from an address. The expected
    // IPv6 text is uppercase and uncompressed, as OpenSSL prints it. The name with a NUL needs its
    // length of 26 (13 + 1 + 12), or the string would end at "bueno.example"; 300 characters are
    // more than a DNS name may have.
    const host_case cases[] = {
        {"respaldo.example.net", "respaldo.example.net", nullptr},
        {"respaldo.example.net.", "respaldo.example.net", nullptr},
        {"192.0.2.7", nullptr, "192.0.2.7"},
        {"2001:db8::7", nullptr, "2001:DB8:0:0:0:0:0:7"},
        {"::1%1", nullptr, "0:0:0:0:0:0:0:1"},
        {"fe80::1%1", nullptr, "FE80:0:0:0:0:0:0:1"},
        {"", nullptr, nullptr},
        {".", nullptr, nullptr},
        {std::string("bueno.example\0malo.example", 26), nullptr, nullptr},
        {std::string(300, 'a'), nullptr, nullptr},
    };
    asio::ssl::context context = create_ssl_context();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // A new SSL object for each case keeps the name or address of one from being found in the
        // next.
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.native_handle()), SSL_free);
        // A row with neither a name nor an address to check is one that must throw.
        const bool refused = c.dns_name == nullptr && c.address == nullptr;
        if (refused) {
            EXPECT_THROW(set_peer_name(ssl.get(), c.host), failure);
            continue;
        }
        set_peer_name(ssl.get(), c.host);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
        const char* checked_name = X509_VERIFY_PARAM_get0_host(param, 0);
        // SNI carries host names only, so for an address literal this has to be null even though
        // the address itself is checked.
        const char* sni = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
        // get1 hands over a copy that the caller must free, while the host from get0 stays with
        // param. OPENSSL_free is a macro, hence the lambda.
        std::unique_ptr<char, void (*)(void*)> checked_address(
            X509_VERIFY_PARAM_get1_ip_asc(param), [](void* p) { OPENSSL_free(p); });
        // A null pointer becomes "-" on both sides, so an unexpected name and a missing one both
        // fail as a plain text comparison.
        EXPECT_EQ(checked_name ? std::string(checked_name) : "-", c.dns_name ? c.dns_name : "-");
        EXPECT_EQ(sni ? std::string(sni) : "-", c.dns_name ? c.dns_name : "-");
        EXPECT_EQ(checked_address ? std::string(checked_address.get()) : "-",
                  c.address ? c.address : "-");
    }
}

// The platform's default anchors, reached through OpenSSL's environment
// overrides, without CA_FILE: the test CA in the bundle file alone, in the
// hashed folder alone, or in neither. The bundle is read only when a chain
// needs it, so these also show that a late read still trusts the server.
struct default_store_case {
    const char* name;
    bool in_bundle;
    bool in_folder;
    bool connects;
};

// GoogleTest finds this through the type's namespace, so it has to stay beside default_store_case.
void PrintTo(const default_store_case& c, std::ostream* os) { *os << c.name; }

// Without a value the variable is removed, which lets TearDown restore one that was not set
// before.
void set_environment(const char* name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // On Windows an empty value removes the variable, so this covers both cases.
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

class TlsDefaultStore : public ::testing::TestWithParam<default_store_case> {
protected:
    void SetUp() override
    {
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            const char* value = std::getenv(name);
            // The value is copied at once, because the pointer from getenv may not survive a later
            // change to the environment.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // The case name in the path keeps the cases from sharing a folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("subir-anchors-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "-" + GetParam().name);
        // A run that ended before TearDown may have left this folder behind, and an old hashed CA
        // in it would make "neither" connect.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "hashed");
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_)
            set_environment(name.c_str(), value);
        std::error_code ignored;
        // The error_code form does not throw, so a folder that cannot be removed does not fail the
        // test.
        std::filesystem::remove_all(folder_, ignored);
    }

    // The test CA under the name a hashed anchor folder gives it.
    void put_ca_in_folder()
    {
        const auto ca = certs_dir() / "ca.pem";
        FILE* file = std::fopen(ca.string().c_str(), "r");
        ASSERT_NE(file, nullptr);
        X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        ASSERT_NE(certificate, nullptr);
        char name[16];
        // OpenSSL looks up an anchor in a folder by the hash of its subject name, as eight hex
        // digits, then a dot and a counter that starts at 0. Under its own name, ca.pem would not
        // be found.
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
        X509_free(certificate);
        std::filesystem::copy_file(ca, folder_ / "hashed" / name);
    }

    std::filesystem::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(TlsDefaultStore, TrustsWhatTheDefaultAnchorsHold)
{
    const auto& c = GetParam();
#ifdef _WIN32
    // There the system's chain engine judges the chain
    // (ftps/chain_verification.h); OpenSSL's default paths name nothing.
    if (c.connects)
        GTEST_SKIP() << "OpenSSL's default anchors are not Windows' trust";
#endif
    set_environment("SSL_CERT_FILE", (c.in_bundle ? certs_dir() / "ca.pem" : folder_ / "none.pem").string());
    set_environment("SSL_CERT_DIR", (folder_ / "hashed").string());
    if (c.in_folder)
        put_ca_in_folder();
    fake_ftps_server server;
    auto config = config_for(server);
    config.CA_FILE.reset();
    captured_console console;

    if (c.connects) {
        auto ftp = program_connection(config);
        EXPECT_EQ(server.transcript(), login_commands);
        return;
    }
    auto text = failure_text([&] { program_connection(config); });
    EXPECT_NE(text.find("SSL"), std::string::npos) << text;
    EXPECT_NE(text.find("unable to get local issuer certificate"), std::string::npos) << text;
    EXPECT_EQ(server.transcript(), std::vector<std::string>{"AUTH TLS"});
}

// Each source holds the CA alone once, so one that is ignored cannot hide behind the other.
INSTANTIATE_TEST_SUITE_P(
    Anchors, TlsDefaultStore,
    ::testing::Values(default_store_case{"bundle_file", true, false, true},
                      default_store_case{"hashed_folder", false, true, true},
                      default_store_case{"neither", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A CA_FILE that cannot be used stops the session before its connection
// is opened: the listener below never sees the client, so not a byte can
// have been sent, and only the line of the connecting is on the console.
TEST(TlsPolicyContext, UnreadableExtraAnchorsFailBeforeAnythingIsSent)
{
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    listener.non_blocking(true);
    ftp_config config;
    config.FTP_HOST = "127.0.0.1";
    config.FTP_PORT = listener.local_endpoint().port();
    config.FTP_USER = "ftpbrax";
    config.FTP_PASS = "secreto";
    const std::string connecting =
        "Conectando a 127.0.0.1:" + std::to_string(config.FTP_PORT) + "...\n";

    // Missing, a folder, and PEM that holds no certificate (a key).
    for (const auto& anchors :
         {certs_dir() / "no-such-file.pem", certs_dir(), certs_dir() / "ca.key"}) {
        SCOPED_TRACE(anchors.string());
        config.CA_FILE = anchors;
        captured_console console;
        const auto text = failure_text([&] { program_connection(config); });
        const std::string expected =
            "SSL: no se pudo cargar CA_FILE " + utf8_from_path(anchors) + ": ";
        EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
        EXPECT_GT(text.size(), expected.size()) << "no reason given";
        EXPECT_EQ(console.text(), connecting);
        asio::ip::tcp::socket peer(io);
        std::error_code error;
        listener.accept(peer, error);
        EXPECT_EQ(error, asio::error::would_block) << "the client connected";
    }

    // The same look shows a connection that was made, so the one above
    // would have seen the client's.
    asio::ip::tcp::socket client(io);
    client.connect(listener.local_endpoint());
    asio::ip::tcp::socket peer(io);
    std::error_code error;
    listener.accept(peer, error);
    EXPECT_FALSE(error) << error.message();
}

}  // namespace
}  // namespace subir::testing
