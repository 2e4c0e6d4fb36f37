// The scripted server checked against a third-party FTPS client, so that it
// cannot drift into agreeing with our own client on something that real
// clients do differently. Skipped where curl is not installed.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fake_ftps_server.h"

namespace subir::testing {
namespace {

TEST(FakeServerWithCurl, StoresAnUploadAndResumesTheControlSession)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    auto source = std::filesystem::temp_directory_path() / "subir_fake_server_curl_test.bin";
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(source, std::ios::binary) << content;

    fake_ftps_server server;
    std::string command = "curl -sS --ssl-reqd --tlsv1.2 --tls-max 1.2 --disable-epsv --cacert '"
                          + (certs_dir() / "ca.pem").string() + "' --user ftpbrax:secreto -T '"
                          + source.string() + "' ftp://localhost:" + std::to_string(server.port())
                          + "/ftpbrax/copia.bin";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(source);

    EXPECT_EQ(server.files()["/ftpbrax/copia.bin"], content);
    auto data = server.data_connections();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(data[0].session_reused);
    EXPECT_EQ(data[0].session_id, server.control_session_id());
    EXPECT_TRUE(data[0].client_close_notify);
    auto transcript = server.transcript();
    ASSERT_FALSE(transcript.empty());
    EXPECT_EQ(transcript.back(), "QUIT");
}

}  // namespace
}  // namespace subir::testing
