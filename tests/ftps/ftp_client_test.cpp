// The FTP client session against the scripted loopback server: what goes
// on the wire (exact transcripts), what each command yields, how replies
// are read and kept in step, and how each fault reaches the caller.
#include <future>

#include <asio/error.hpp>

#include "ftps/ftp_client.h"
#include "test_session.h"
#include "upload/upload_file.h"

namespace subir::testing {
namespace {

using strings = std::vector<std::string>;

// The text of the failure that `step` ends with, "" when it ends normally.
template <typename Step>
std::string outcome(Step step)
{
    try {
        step();
        return "";
    } catch (const failure& f) {
        return f.what();
    }
}

using FtpClientInterrupt = interrupt_cleared;

TEST(FtpClient, WholeExchangeGoesOnTheWireInOrder)
{
    fake_ftps_server server;
    auto ftp = open_session(server);
    EXPECT_EQ(ftp->pwd(), "/");
    ftp->cwd("ftpbrax");
    ftp->mkd("x");
    store(*ftp, "x/a.txt", "hola");
    EXPECT_EQ(ftp->size("x/a.txt"), 4u);
    ftp->cwd("/");
    ftp->quit();

    EXPECT_EQ(server.transcript(),
              (strings{"AUTH TLS", "USER ftpbrax", "PASS secreto", "PBSZ 0", "PROT P", "PWD",
                       "CWD ftpbrax", "MKD x", "TYPE I", "PASV", "STOR x/a.txt", "SIZE x/a.txt",
                       "CWD /", "QUIT"}));
    EXPECT_EQ(server.files().at("/ftpbrax/x/a.txt"), "hola");
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_NO_THROW(ftp->close());  // closing a closed session does nothing
}

TEST(FtpClient, MultiLineRepliesAreReadWhole)
{
    fake_server_options options;
    options.greeting = "220-Bienvenido\n220-al servidor\n220 de respaldo";
    fake_ftps_server server(options);
    server.script("CWD nada", {.reply = "550-No existe\n 550 todavía no\n550 el directorio"});
    auto ftp = open_session(server);

    // One console line: the line breaks show as escapes.
    EXPECT_EQ(failure_text([&] { ftp->cwd("nada"); }),
              "550-No existe\\x0A 550 todavía no\\x0A550 el directorio");
    EXPECT_EQ(ftp->pwd(), "/");  // the next command gets its own reply
}

TEST(FtpClient, BareLineEndsKeepRepliesInStep)
{
    fake_ftps_server server;
    server.script("PWD", {.reply = "257 \"/ftpbrax\" actual\r", .raw = true, .times = 1});
    server.script("CWD ftpbrax", {.reply = "250-uno\n250 dos\n", .raw = true});
    auto ftp = open_session(server);

    EXPECT_EQ(ftp->pwd(), "/ftpbrax");
    ftp->cwd("ftpbrax");
    EXPECT_EQ(ftp->pwd(), "/");  // the scripted CWD changed nothing on the server
    EXPECT_EQ(server.transcript_after_login(), (strings{"PWD", "CWD ftpbrax", "PWD"}));
}

TEST(FtpClient, ReplyThatIsNotUtf8FailsAndTheNextReplyIsInStep)
{
    fake_ftps_server server;
    server.script("PWD", {.reply = "257 \"/\xff\xfe\"\r\n", .raw = true, .times = 1});
    auto ftp = open_session(server);

    auto text = failure_text([&] { ftp->pwd(); });
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(has_failure_marker(text)) << text;
    EXPECT_EQ(ftp->pwd(), "/");
}

TEST(FtpClient, ReplyThatIsNotUtf8StillCountsForItsStep)
{
    fake_ftps_server server;
    // A preliminary reply echoing a Latin-1 name: its final reply is owed.
    server.script("STOR \xe9t\xe9.db", {.reply = "150 Abriendo \xe9t\xe9.db"});
    // A late final reply that is not UTF-8: it settles what was owed.
    server.script("STOR b.txt", {.final_reply = "226 Recibido \xe9",
                                 .final_reply_delay = 400ms,
                                 .drop_close_notify = true});
    auto ftp = open_session(server);

    auto text = failure_text([&] { store(*ftp, "\xe9t\xe9.db", "hola"); });
    EXPECT_FALSE(has_failure_marker(text)) << text;
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_TRUE(has_failure_marker(failure_text([&] { store(*ftp, "b.txt", "hola"); })));
    EXPECT_EQ(ftp->size("b.txt"), 4u);
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"TYPE I", "PASV", "STOR \xe9t\xe9.db", "PWD", "TYPE I", "PASV", "STOR b.txt",
                       "SIZE b.txt", "PWD"}));
}

TEST(FtpClient, ReplyOverItsSizeLimitFailsAndEndsTheControlConnection)
{
    // A multi-line reply whose last line never comes, before and after TLS.
    std::string endless;
    while (endless.size() <= max_reply_size)
        endless += "220-relleno relleno relleno relleno relleno relleno\n";
    for (bool greeting : {true, false}) {
        SCOPED_TRACE(greeting ? "greeting" : "reply to PWD");
        fake_server_options options;
        if (greeting)
            options.greeting = endless;
        fake_ftps_server server(options);
        server.script("PWD", {.reply = endless});
        FTP_TLS_Fixed ftp(create_ssl_context(certs_dir() / "ca.pem"));
        auto text = failure_text([&] {
            ftp.connect(server.host(), server.port(), test_timeout);
            ftp.login("ftpbrax", "secreto");
            ftp.pwd();
        });
        EXPECT_EQ(text, "respuesta del servidor demasiado larga (más de 256 KiB)");
        EXPECT_TRUE(server.wait_control_closed());
    }
}

TEST(FtpClient, ReplyTricklingInPastTheTimeOutFailsWithTheTimeOut)
{
    fake_ftps_server server;
    // Each byte well within the time-out, the whole reply well past it.
    server.script("PWD", {.reply = "257 \"/\" es el directorio actual", .byte_interval = 100ms});
    auto ftp = open_session(server, 500ms);

    EXPECT_EQ(failure_text([&] { ftp->pwd(); }),
              "tiempo de espera agotado al leer la respuesta del servidor");
}

TEST(FtpClient, BrokenControlConnectionFailsEveryLaterCommandWithItsFirstError)
{
    fake_ftps_server server;
    server.script("PWD", {.reply = "421 Servicio no disponible", .reset_control = true});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { ftp->pwd(); }), "421 Servicio no disponible");
    const std::string first = failure_text([&] { ftp->mkd("x"); });
    EXPECT_EQ(first.find("tiempo de espera"), std::string::npos) << first;
    ASSERT_TRUE(ftp->connection_lost());
    EXPECT_EQ(*ftp->connection_lost(), first);
    // No wait on the broken connection: not a time-out, the loss and its
    // first cause.
    EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }), "conexi\u00f3n perdida: " + first);
    EXPECT_EQ(failure_text([&] { ftp->cwd("/"); }), "conexi\u00f3n perdida: " + first);
    EXPECT_EQ(failure_text([&] { ftp->quit(); }), "conexi\u00f3n perdida: " + first);
    EXPECT_EQ(server.transcript_after_login(), strings{"PWD"});
}

TEST(FtpClient, OverLongReplyLineFailsAndEndsTheControlConnection)
{
    fake_ftps_server server;
    server.script("PWD", {.reply = "257 \"/" + std::string(9000, 'x') + "\"\r\n", .raw = true});
    auto ftp = open_session(server);

    auto text = failure_text([&] { ftp->pwd(); });
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(has_failure_marker(text)) << text;
    // The rest of that line could be taken for replies: the reader cannot
    // follow the stream any more.
    EXPECT_TRUE(server.wait_control_closed());
}

TEST(FtpClient, LoginAnswersDecideWhetherPassAndAcctFollow)
{
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> replies;  // command, reply
        strings wire;
    };
    const std::vector<row> rows = {
        {"USER answered with 230: no PASS",
         {{"USER ftpbrax", "230 Ya dentro"}},
         {"AUTH TLS", "USER ftpbrax", "PBSZ 0", "PROT P"}},
        {"PASS answered with 3xx: an empty account",
         {{"PASS secreto", "332 Falta la cuenta"}, {"ACCT ", "230 Dentro"}},
         {"AUTH TLS", "USER ftpbrax", "PASS secreto", "ACCT ", "PBSZ 0", "PROT P"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fake_ftps_server server;
        for (const auto& [command, reply] : r.replies)
            server.script(command, {.reply = reply});
        auto ftp = open_session(server);
        EXPECT_EQ(server.transcript(), r.wire);
    }
}

TEST(FtpClient, PwdUndoublesQuotesAndAnUnquoted257GivesAnEmptyName)
{
    fake_server_options options;
    options.directories = {"/", "/di \"hola\""};
    options.home = "/di \"hola\"";
    fake_ftps_server server(options);
    server.script("PWD", {.reply = "257 \"/a\"\"b\" is the current directory", .times = 1});
    server.script("PWD", {.reply = "257 sin comillas", .times = 1});
    server.script("PWD", {.reply = "200 Sin nombre", .times = 1});
    auto ftp = open_session(server);

    EXPECT_EQ(ftp->pwd(), "/a\"b");
    EXPECT_EQ(ftp->pwd(), "");
    EXPECT_EQ(ftp->pwd(), "");
    EXPECT_EQ(ftp->pwd(), "/di \"hola\"");  // the server's own quoting
    ftp->cwd("");
    EXPECT_EQ(server.transcript_after_login(), (strings{"PWD", "PWD", "PWD", "PWD", "CWD ."}));
}

TEST(FtpClient, CwdDotDotSendsCdupAndFallsBackOnlyOn500)
{
    struct row {
        const char* cdup_reply;  // "" for the server's usual 250
        const char* cwd_reply;   // "" for the server's usual answer to "CWD .."
        strings wire;
        const char* failure;     // "" when cwd("..") succeeds
    };
    for (const auto& r : std::vector<row>{
             {"", "", {"CDUP"}, ""},
             {"500 Unknown command.", "", {"CDUP", "CWD .."}, ""},
             {"500 Unknown command.", "550 No se puede.", {"CDUP", "CWD .."}, "550 No se puede."},
             {"502 Command not implemented.", "", {"CDUP"}, "502 Command not implemented."},
             {"550 Permiso denegado.", "", {"CDUP"}, "550 Permiso denegado."},
         }) {
        SCOPED_TRACE(std::string(r.cdup_reply) + " / " + r.cwd_reply);
        fake_ftps_server server;
        if (*r.cdup_reply)
            server.script("CDUP", {.reply = r.cdup_reply});
        if (*r.cwd_reply)
            server.script("CWD ..", {.reply = r.cwd_reply});
        auto ftp = open_session(server);
        if (*r.failure)
            EXPECT_EQ(failure_text([&] { ftp->cwd(".."); }), r.failure);
        else
            EXPECT_NO_THROW(ftp->cwd(".."));
        EXPECT_EQ(server.transcript_after_login(), r.wire);
    }
}

TEST(FtpClient, SizeTakesANumberOnlyFromA213Reply)
{
    struct row {
        std::string reply;
        std::optional<std::uint64_t> size;
        bool fails;
    };
    const std::vector<row> rows = {
        {"213 1234", 1234, false},
        {"213  1234 ", 1234, false},
        {"250 Hecho", std::nullopt, false},
        {"350 Sigue", std::nullopt, false},
        {"213 12a4", std::nullopt, true},
        {"550 No existe el archivo.", std::nullopt, true},
        {"450 Ocupado", std::nullopt, true},
    };
    fake_ftps_server server;
    for (const auto& r : rows)
        server.script("SIZE a.bin", {.reply = r.reply, .times = 1});
    auto ftp = open_session(server);

    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        if (!r.fails) {
            EXPECT_EQ(ftp->size("a.bin"), r.size);
            continue;
        }
        auto text = failure_text([&] { ftp->size("a.bin"); });
        if (r.reply[0] != '2')
            EXPECT_EQ(text, r.reply);
        else
            EXPECT_FALSE(has_failure_marker(text)) << text;
    }
    EXPECT_EQ(server.transcript_after_login(), strings(rows.size(), "SIZE a.bin"));
}

TEST(FtpClient, SizeReplyWithoutANumberFailsWithItsTextEscaped)
{
    fake_ftps_server server;
    server.script("SIZE a.bin", {.reply = "213 \x1b[2J12"});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { ftp->size("a.bin"); }),
              "respuesta a SIZE sin un número entero: 213 \\x1B[2J12");
}

TEST(FtpClient, PasvReplyNamingAnotherAddressStillUsesTheControlPeer)
{
    fake_server_options options;
    // Loopback, but not the address the control connection reached: nothing
    // listens there.
    options.pasv_address = "127,0,0,2";
    fake_ftps_server server(options);
    auto ftp = open_session(server);

    store(*ftp, "a.txt", "hola");
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
}

TEST(FtpClient, EpsvOverIpv6)
{
    fake_server_options options;
    options.ipv6 = true;
    fake_ftps_server server(options);
    auto ftp = open_session(server);

    store(*ftp, "a.txt", "hola");
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "EPSV", "STOR a.txt"}));
    ASSERT_EQ(server.data_connections().size(), 1u);
    EXPECT_TRUE(server.data_connections()[0].session_reused);
}

// A transfer command is refused before anything is sent for it: no TYPE I,
// no PASV, no data connection left behind.
TEST(FtpClient, CommandWithCrOrLfIsRefusedBeforeSending)
{
    fake_ftps_server server;
    auto ftp = open_session(server);
    const std::string refusal =
        "orden rechazada antes de enviarla: contiene un salto de línea (CR o LF)";

    for (const char* name : {"a\r\nDELE b", "a\nb", "a\rb"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_text([&] { ftp->cwd(name); }), refusal);
        EXPECT_EQ(failure_text([&] { store(*ftp, std::string(name) + ".txt", "hola"); }), refusal);
        EXPECT_EQ(failure_text([&] { ftp->ntransfercmd("STOR " + std::string(name)); }), refusal);
    }
    store(*ftp, "b.txt", "hola");
    EXPECT_EQ(ftp->pwd(), "/");

    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR b.txt", "PWD"}));
    EXPECT_EQ(server.data_connections().size(), 1u);
    EXPECT_EQ(server.files(), (std::map<std::string, std::string>{{"/b.txt", "hola"}}));
}

TEST(FtpClient, ControlConnectionClosedWhileAReplyIsAwaitedFailsWithEmptyText)
{
    for (auto closing : {scripted{.close_control = true}, scripted{.tls_close_control = true}}) {
        SCOPED_TRACE(closing.tls_close_control ? "with TLS close" : "without TLS close");
        fake_ftps_server server;
        server.script("PWD", closing);
        auto ftp = open_session(server);
        EXPECT_EQ(failure_text([&] { ftp->pwd(); }), "");
    }
}

TEST(FtpClient, OwedFinalReplyThatNeverComesStopsTheNextCommandBeforeSending)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.no_final_reply = true, .drop_close_notify = true});
    auto ftp = open_session(server, 300ms);

    EXPECT_TRUE(has_failure_marker(failure_text([&] { store(*ftp, "a.txt", "hola"); })));
    auto text = failure_text([&] { ftp->size("a.txt"); });
    EXPECT_FALSE(has_failure_marker(text)) << text;
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt"}));
}

TEST(FtpClient, ReplyThatNeverComesTimesOutWithoutAFailureMarker)
{
    fake_ftps_server server;
    server.script("PWD", {.silent = true});
    auto ftp = open_session(server, 300ms);
    auto text = failure_text([&] { ftp->pwd(); });
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(has_failure_marker(text)) << text;
}

TEST(FtpClient, EmptyFileIsAHandshakeNoBytesATlsCloseAndTheFinalReply)
{
    fake_ftps_server server;
    auto ftp = open_session(server);
    store(*ftp, "vacio.txt", "");

    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR vacio.txt"}));
    ASSERT_EQ(server.data_connections().size(), 1u);
    const auto data = server.data_connections().at(0);
    EXPECT_TRUE(data.tls);
    EXPECT_EQ(data.bytes, 0u);
    EXPECT_TRUE(data.client_close_notify);
    EXPECT_EQ(server.files().at("/vacio.txt"), "");
}

TEST(FtpClient, StoreSendsEveryByteInBlocks)
{
    std::string content;
    for (int i = 0; i < 3 * 8192 + 17; ++i)
        content += static_cast<char>(i * 7 % 256);
    fake_ftps_server server;
    auto ftp = open_session(server);
    store(*ftp, "todo.bin", content);
    EXPECT_EQ(server.files().at("/todo.bin"), content);
    EXPECT_TRUE(server.data_connections().at(0).client_close_notify);
}

// A session whose data connections are protected or in the clear.
std::unique_ptr<FTP_TLS_Fixed> open_session(const fake_ftps_server& server, bool protect,
                                            std::chrono::milliseconds timeout)
{
    auto ftp = std::make_unique<FTP_TLS_Fixed>(create_ssl_context(certs_dir() / "ca.pem"));
    ftp->connect(server.host(), server.port(), timeout);
    ftp->login("ftpbrax", "secreto");
    if (protect)
        ftp->prot_p();
    return ftp;
}

TEST(FtpClient, StoreEndsItsDataBeforeTheFinalReplyAndReleasesTheSocketAfterIt)
{
    // The server writes its final reply only once the data connection has
    // ended (in the clear, the FIN is the data's end). Protected, it
    // answers our close_notify only once our FIN has come, and then,
    // before its own FIN and its final reply, writes to the data
    // connection: a socket released by then answers with a reset.
    for (bool protect : {true, false}) {
        SCOPED_TRACE(protect ? "protected" : "in the clear");
        fake_ftps_server server;
        server.script("STOR a.txt", {.close_notify_after_fin = true, .probe_data_release = true});
        auto ftp = open_session(server, protect, test_timeout);
        store(*ftp, "a.txt", "hola");

        ASSERT_EQ(server.data_connections().size(), 1u);
        const auto data = server.data_connections().at(0);
        EXPECT_EQ(data.client_close_notify, protect);
        EXPECT_TRUE(data.client_closed);
        EXPECT_FALSE(data.released_before_final_reply);
        EXPECT_EQ(server.files().at("/a.txt"), "hola");
        EXPECT_EQ(ftp->pwd(), "/");
        const auto all = server.transcript();
        EXPECT_EQ(strings(all.end() - 4, all.end()),
                  (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
    }
}

TEST(FtpClient, FinalReplyThatNeverComesEndsTheStoreWithinTheTimeOut)
{
    // With the data's end on the wire and the socket kept for the final
    // reply, the reply's time-out still bounds the file, and the socket is
    // released when it passes.
    for (bool protect : {true, false}) {
        SCOPED_TRACE(protect ? "protected" : "in the clear");
        fake_ftps_server server;
        server.script("STOR a.txt",
                      {.no_final_reply = true, .probe_data_release = true,
                       .release_probe_pause = 500ms});
        auto ftp = open_session(server, protect, 300ms);

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }),
                  "tiempo de espera agotado al leer la respuesta del servidor");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(server.files().at("/a.txt"), "hola");
        ftp.reset();
        ASSERT_TRUE(server.wait_control_closed());
        ASSERT_EQ(server.data_connections().size(), 1u);
        const auto data = server.data_connections().at(0);
        EXPECT_TRUE(data.client_closed);
        if (protect) {
            EXPECT_TRUE(data.released_before_final_reply);
        }
    }
}

TEST(FtpClient, TransferCommandAnswered2xxThen150GoesOn)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.reply = "200 Preparado\n150 Envíe los datos"});
    auto ftp = open_session(server);
    store(*ftp, "a.txt", "hola");
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
    EXPECT_EQ(ftp->pwd(), "/");
}

TEST(FtpClient, TransferCommandRefusedClosesTheDataConnectionUnused)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.reply = "550 Permiso denegado."});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }), "550 Permiso denegado.");
    EXPECT_EQ(ftp->pwd(), "/");  // also: the server is done with the data connection
    ASSERT_EQ(server.data_connections().size(), 1u);
    const auto data = server.data_connections().at(0);
    EXPECT_FALSE(data.tls);
    EXPECT_TRUE(data.client_closed);
    EXPECT_EQ(data.bytes, 0u);
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
}

TEST(FtpClient, RefusedStepsOfAStoreFailItWithTheReplyText)
{
    struct row {
        const char* command;
        scripted behaviour;
        std::string text;
        strings wire;
    };
    const std::vector<row> rows = {
        {"TYPE I", {.reply = "504 Tipo no admitido"}, "504 Tipo no admitido", {"TYPE I"}},
        {"PASV", {.reply = "425 Sin modo pasivo"}, "425 Sin modo pasivo", {"TYPE I", "PASV"}},
        {"PASV", {.reply = "227 Modo pasivo sin puerto"}, "227 Modo pasivo sin puerto", {"TYPE I", "PASV"}},
        {"PASV", {.reply = "200 Hecho"}, "200 Hecho", {"TYPE I", "PASV"}},
        {"PASV", {.reply = "227 Entering Passive Mode (127,0,0,1,0,1)."},  // nothing listens there
         std::error_code(asio::error::connection_refused).message(), {"TYPE I", "PASV"}},
        {"STOR a.txt", {.final_reply = "451-Error local\n451 al escribir"}, "451-Error local\\x0A451 al escribir",
         {"TYPE I", "PASV", "STOR a.txt"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        fake_ftps_server server;
        server.script(r.command, r.behaviour);
        auto ftp = open_session(server);
        EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }), r.text);
        EXPECT_EQ(ftp->pwd(), "/");
        auto wire = r.wire;
        wire.push_back("PWD");
        EXPECT_EQ(server.transcript_after_login(), wire);
    }
}

TEST(FtpClient, RefusedQuitLeavesTheConnectionOpenUntilClose)
{
    fake_ftps_server server;
    server.script("QUIT", {.reply = "500 No ahora", .times = 1});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { ftp->quit(); }), "500 No ahora");
    EXPECT_EQ(ftp->pwd(), "/");  // still connected
    ftp->close();
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.transcript_after_login(), (strings{"QUIT", "PWD"}));
}

// The way back's CWD is not waited for: QUIT goes out behind it at once and
// the two replies are read in turn, one round trip for both. Its reply,
// refused or not, is set aside; a command other than QUIT still waits
// for it first. A CWD the server never answers shows that QUIT did not
// wait: it is on the wire, and QUIT's own reply is what is missing.
TEST(FtpClient, CwdSentWithoutWaitingIsAnsweredBehindTheNextCommand)
{
    {
        fake_ftps_server server;
        server.script("CWD /", {.reply = "550 No existe"});
        auto ftp = open_session(server);
        ftp->cwd_without_waiting("/");
        EXPECT_NO_THROW(ftp->quit());
        EXPECT_TRUE(server.wait_control_closed());
        EXPECT_EQ(server.transcript_after_login(), (strings{"CWD /", "QUIT"}));
    }
    {
        fake_ftps_server server;
        auto ftp = open_session(server);
        ftp->cwd_without_waiting("ftpbrax");
        EXPECT_EQ(ftp->pwd(), "/ftpbrax");  // PWD's own reply, after CWD's
        ftp->quit();
        EXPECT_EQ(server.transcript_after_login(), (strings{"CWD ftpbrax", "PWD", "QUIT"}));
    }
    {
        fake_ftps_server server;
        server.script("CWD /", {.silent = true});
        auto ftp = open_session(server, std::chrono::milliseconds(300));
        ftp->cwd_without_waiting("/");
        EXPECT_NE(failure_text([&] { ftp->quit(); }), "");
        ftp->close();
        EXPECT_EQ(server.transcript_after_login(), (strings{"CWD /", "QUIT"}));
    }
}

TEST(FtpClient, LateFinalReplyIsSetAsideBeforeTheNextCommand)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.final_reply = "226 Recibido tarde",
                                 .final_reply_delay = 400ms,
                                 .drop_close_notify = true});
    auto ftp = open_session(server);

    EXPECT_TRUE(has_failure_marker(failure_text([&] { store(*ftp, "a.txt", "hola"); })));
    EXPECT_EQ(ftp->size("a.txt"), 4u);
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"TYPE I", "PASV", "STOR a.txt", "SIZE a.txt", "PWD"}));
}

// One command answered twice (pyftpdlib answers an over-long command line
// with "500 Command too long" twice): the second reply has arrived before
// the next command goes out and is dropped, so only the command it
// answered fails.
TEST(FtpClient, CommandAnsweredTwiceCostsOnlyItself)
{
    const std::string twice = "500 Command too long.\n500 Command too long.";
    const std::string long_name(300, 'n');
    struct row {
        const char* name;
        std::string command;
        std::string mkd_text;  // "" when the step succeeds
        std::string store_text;
    };
    const std::vector<row> rows = {
        {"MKD answered twice", "MKD " + long_name, "500 Command too long.", ""},
        {"STOR answered twice", "STOR a.txt", "", "500 Command too long."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fake_ftps_server server;
        server.script(r.command, {.reply = twice});
        auto ftp = open_session(server);

        EXPECT_EQ(outcome([&] { ftp->mkd(long_name); }), r.mkd_text);
        EXPECT_EQ(outcome([&] { store(*ftp, "a.txt", "uno"); }), r.store_text);
        store(*ftp, "b.txt", "dos");
        store(*ftp, "c.txt", "tres");
        EXPECT_EQ(ftp->pwd(), "/");

        EXPECT_EQ(server.transcript_after_login(),
                  (strings{"MKD " + long_name, "TYPE I", "PASV", "STOR a.txt", "TYPE I", "PASV",
                           "STOR b.txt", "TYPE I", "PASV", "STOR c.txt", "PWD"}));
        EXPECT_EQ(server.files().count("/a.txt"), r.store_text.empty() ? 1u : 0u);
        EXPECT_EQ(server.files().at("/c.txt"), "tres");
    }
}

// A reply that arrives on its own while the session is between commands
// is dropped before the next command goes out.
TEST(FtpClient, UnaskedReplyBetweenCommandsIsDropped)
{
    fake_ftps_server server;
    std::promise<void> sent;
    auto arrived = sent.get_future();
    server.script("CWD ftpbrax", {.unasked_reply = "226 Transferencia terminada.",
                                  .unasked_reply_delay = 20ms,
                                  .after_unasked_reply = [&] { sent.set_value(); }});
    auto ftp = open_session(server);

    ftp->cwd("ftpbrax");
    ASSERT_EQ(arrived.wait_for(5s), std::future_status::ready);
    store(*ftp, "a.txt", "hola");
    EXPECT_EQ(ftp->pwd(), "/ftpbrax");
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"CWD ftpbrax", "TYPE I", "PASV", "STOR a.txt", "PWD"}));
    EXPECT_EQ(server.files().at("/ftpbrax/a.txt"), "hola");
}

// A server that closes an idle session says so with an unasked 421 first:
// its text is what the next command and every later one fail with, and
// nothing more is sent.
TEST(FtpClient, Unasked421FailsTheNextCommandAndEveryLaterOneWithItsText)
{
    fake_ftps_server server;
    std::promise<void> sent;
    auto closed = sent.get_future();
    server.script("CWD ftpbrax", {.unasked_reply = "421 Tiempo de inactividad agotado.",
                                  .close_after_unasked = true,
                                  .after_unasked_reply = [&] { sent.set_value(); }});
    auto ftp = open_session(server);

    ftp->cwd("ftpbrax");
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }),
              "421 Tiempo de inactividad agotado.");
    EXPECT_EQ(failure_text([&] { ftp->pwd(); }),
              "conexi\u00f3n perdida: 421 Tiempo de inactividad agotado.");
    EXPECT_EQ(server.transcript_after_login(), strings{"CWD ftpbrax"});
}

// The owed verdict of a failed transfer is read first, then the reply the
// server sent after it unasked is dropped: SIZE gets its own answer.
TEST(FtpClient, UnaskedReplyAfterAnOwedVerdictIsDroppedWithIt)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.final_reply = "226 Recibido.\n226 Recibido otra vez.",
                                 .drop_close_notify = true});
    auto ftp = open_session(server);

    EXPECT_TRUE(has_failure_marker(failure_text([&] { store(*ftp, "a.txt", "hola"); })));
    const auto verdict = ftp->settle_owed_replies();
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->text, "226 Recibido.");
    EXPECT_EQ(ftp->size("a.txt"), 4u);
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"TYPE I", "PASV", "STOR a.txt", "SIZE a.txt", "PWD"}));
}

TEST_F(FtpClientInterrupt, WhileWaitingForAReplyReachesTheCaller)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.final_reply_delay = 500ms,
                                 .before_reply = [] { interrupt::request(); }});
    auto ftp = open_session(server);

    EXPECT_THROW(store(*ftp, "a.txt", "hola"), user_interrupt);
    EXPECT_FALSE(interrupt::raised());
    // The final reply that was cut short is not taken for the next one's.
    EXPECT_EQ(ftp->pwd(), "/");
}

}  // namespace
}  // namespace subir::testing
