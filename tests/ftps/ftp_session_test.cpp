// The FTPS session against the scripted loopback server: what goes on the
// wire (exact transcripts), what each operation yields, and how each fault
// reaches the caller.
#include <asio/error.hpp>

#include "base/event_loop.h"
#include "ftps/keep_alive.h"
#include "test_session.h"
#include "upload/upload_file.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace subir::testing {
namespace {

using strings = std::vector<std::string>;

// The wording comes from the system's error category and differs between platforms, so the
// expected text is built at run time instead of being spelled out.
std::string closed_socket_text() { return std::error_code(asio::error::bad_descriptor).message(); }

// open_session accounts for the first five commands, from AUTH TLS to PROT P, and the single store
// for TYPE I, PASV and STOR. The exact list would therefore show any extra or reordered command.
TEST(ftp_session, whole_exchange_goes_on_the_wire_in_order)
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
    // The store named only x/a.txt. The absolute key shows that the earlier CWD ftpbrax took
    // effect on the server and the name was resolved against it.
    EXPECT_EQ(server.files().at("/ftpbrax/x/a.txt"), "hola");
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_NO_THROW(ftp->close());  // closing a closed session does nothing
}

TEST(ftp_session, multi_line_replies_are_read_whole)
{
    fake_server_options options;
    options.greeting = "220-Bienvenido\n220-al servidor\n220 de respaldo";
    fake_ftps_server server(options);
    // A multi-line reply ends at the line that has the first line's code followed by a space. Here
    // " 550 todavía no" starts with a space and so is still text; "550 el directorio" is the last
    // line. A reader that trimmed lines first would stop one line early and take the rest for the
    // next reply.
    server.script("CWD nada", {.reply = "550-No existe\n 550 todavía no\n550 el directorio"});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { ftp->cwd("nada"); }), "550-No existe\n 550 todavía no\n550 el directorio");
    EXPECT_EQ(ftp->pwd(), "/");  // the next command gets its own reply
}

TEST(ftp_session, bare_line_ends_keep_replies_in_step)
{
    fake_ftps_server server;
    // This line ends in a lone CR and the next script's lines end in a lone LF. A reader that
    // insisted on CR LF would wait for bytes that do not come. The script serves one PWD only, so
    // the second PWD is answered from the server's real directory.
    server.script("PWD", {.reply = "257 \"/ftpbrax\" actual\r", .raw = true, .times = 1});
    server.script("CWD ftpbrax", {.reply = "250-uno\n250 dos\n", .raw = true});
    auto ftp = open_session(server);

    EXPECT_EQ(ftp->pwd(), "/ftpbrax");
    ftp->cwd("ftpbrax");
    EXPECT_EQ(ftp->pwd(), "/");  // the scripted CWD changed nothing on the server
    EXPECT_EQ(server.transcript_after_login(), (strings{"PWD", "CWD ftpbrax", "PWD"}));
}

TEST(ftp_session, reply_that_is_not_utf8_fails_and_the_next_reply_is_in_step)
{
    fake_ftps_server server;
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so decoding must fail. The line itself is
    // complete, so it has to be consumed before the failure is reported, or the second PWD would
    // read it again.
    server.script("PWD", {.reply = "257 \"/\xff\xfe\"\r\n", .raw = true, .times = 1});
    auto ftp = open_session(server);

    auto text = failure_text([&] { ftp->pwd(); });
    EXPECT_FALSE(text.empty());
    // In these tests the marker is expected only when a store's server drops its close_notify. A
    // failure to decode a reply must not be mistaken for that case.
    EXPECT_FALSE(has_failure_marker(text)) << text;
    EXPECT_EQ(ftp->pwd(), "/");
}

TEST(ftp_session, reply_that_is_not_utf8_still_counts_for_its_step)
{
    fake_ftps_server server;
    // A preliminary reply echoing a Latin-1 name: its final reply is owed.
    server.script("STOR \xe9t\xe9.db", {.reply = "150 Abriendo \xe9t\xe9.db"});
    // A late final reply that is not UTF-8: it settles what was owed.
    server.script("STOR b.txt", {.final_reply = "226 Recibido \xe9",
                                 .final_reply_delay = 400ms,
                                 .drop_close_notify = true});
    auto ftp = open_session(server);

    // The 150 cannot be decoded, so the store fails there, yet its code still announces a final
    // reply. The PWD that follows gets "/" only if that final reply is read and dropped first.
    auto text = failure_text([&] { store(*ftp, "\xe9t\xe9.db", "hola"); });
    EXPECT_FALSE(has_failure_marker(text)) << text;
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_TRUE(has_failure_marker(failure_text([&] { store(*ftp, "b.txt", "hola"); })));
    // The store failed on the missing close_notify before the 226 arrived, 400 ms late and not
    // decodable. SIZE has to wait for it and discard it even though its text is unreadable,
    // otherwise the 226 would be taken for the answer to SIZE.
    EXPECT_EQ(ftp->size("b.txt"), 4u);
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"TYPE I", "PASV", "STOR \xe9t\xe9.db", "PWD", "TYPE I", "PASV", "STOR b.txt",
                       "SIZE b.txt", "PWD"}));
}

TEST(ftp_session, reply_over_its_size_limit_fails_and_ends_the_control_connection)
{
    // A multi-line reply whose last line never comes, before and after TLS.
    std::string endless;
    // The loop stops at the first size above the limit. With the 256 KiB named in the expected
    // error, that is 5042 lines of 52 bytes, 262184 in all. Each line is short, so the limit on
    // the whole reply is what trips, not the one on a single line.
    while (endless.size() <= max_reply_size)
        endless += "220-relleno relleno relleno relleno relleno relleno\n";
    for (bool greeting : {true, false}) {
        SCOPED_TRACE(greeting ? "greeting" : "reply to PWD");
        fake_server_options options;
        if (greeting)
            options.greeting = endless;
        fake_ftps_server server(options);
        // In the greeting case this script is not reached, because connect already fails.
        server.script("PWD", {.reply = endless});
        FTP_TLS_Fixed ftp(create_ssl_context(certs_dir() / "ca.pem"));
        // All three steps share one lambda because the failure comes from connect in one case and
        // from pwd in the other, with the same text expected from both.
        auto text = failure_text([&] {
            ftp.connect(server.host(), server.port(), test_timeout);
            ftp.login("ftpbrax", "secreto");
            ftp.pwd();
        });
        EXPECT_EQ(text, "respuesta del servidor demasiado larga (más de 256 KiB)");
        EXPECT_TRUE(server.wait_control_closed());
    }
}

TEST(ftp_session, reply_trickling_in_past_the_time_out_fails_with_the_time_out)
{
    fake_ftps_server server;
    // Each byte well within the time-out, the whole reply well past it.
    server.script("PWD", {.reply = "257 \"/\" es el directorio actual", .byte_interval = 100ms});
    // The reply is about thirty bytes, so at 100 ms a byte it needs some three seconds against a
    // limit of 500 ms. The limit must cover the reply as a whole; a timer restarted at each byte
    // would let this one through.
    auto ftp = open_session(server, 500ms);

    EXPECT_EQ(failure_text([&] { ftp->pwd(); }),
              "tiempo de espera agotado al leer la respuesta del servidor");
}

TEST(ftp_session, broken_control_connection_fails_every_later_command_with_its_first_error)
{
    fake_ftps_server server;
    server.script("PWD", {.reply = "421 Servicio no disponible", .reset_control = true});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { ftp->pwd(); }), "421 Servicio no disponible");
    // The 421 was still delivered as an ordinary reply; this is the first command to meet the
    // reset connection. Its text depends on the platform, so it is kept and compared with the
    // later ones instead of being written out.
    const std::string first = failure_text([&] { ftp->mkd("x"); });
    EXPECT_EQ(first.find("tiempo de espera"), std::string::npos) << first;
    // No wait on the broken connection: not a time-out, the same text.
    EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }), first);
    EXPECT_EQ(failure_text([&] { ftp->cwd("/"); }), first);
    EXPECT_EQ(failure_text([&] { ftp->quit(); }), first);
    // MKD, the store's commands, CWD and QUIT are all absent: once the connection is known to be
    // broken, nothing more is written to it.
    EXPECT_EQ(server.transcript_after_login(), strings{"PWD"});
}

TEST(ftp_session, over_long_reply_line_fails_and_ends_the_control_connection)
{
    fake_ftps_server server;
    // A single line of just over 9000 bytes is far below the limit for a whole reply, so this
    // exercises the separate limit on line length. Unlike a reply that is not UTF-8, it costs the
    // connection.
    server.script("PWD", {.reply = "257 \"/" + std::string(9000, 'x') + "\"\r\n", .raw = true});
    auto ftp = open_session(server);

    auto text = failure_text([&] { ftp->pwd(); });
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(has_failure_marker(text)) << text;
    // The rest of that line could be taken for replies: the reader cannot
    // follow the stream any more.
    EXPECT_TRUE(server.wait_control_closed());
}

TEST(ftp_session, greeting_421_fails_connect_with_its_text_and_nothing_is_sent)
{
    fake_server_options options;
    options.greeting = "421 Demasiadas conexiones";
    fake_ftps_server server(options);
    {
        // The inner block destroys the session before the server is asked whether its control
        // connection closed, so the check holds whether connect or the destructor did the closing.
        FTP_TLS_Fixed ftp(create_ssl_context(certs_dir() / "ca.pem"));
        EXPECT_EQ(failure_text([&] { ftp.connect(server.host(), server.port(), test_timeout); }),
                  "421 Demasiadas conexiones");
    }
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_TRUE(server.transcript().empty());
}

TEST(ftp_session, bytes_in_the_clear_after_auth_tls_end_the_connection_before_user)
{
    // Anyone on the path could inject replies there that would later pass
    // for replies from inside TLS.
    fake_ftps_server server;
    // Both lines go out in the clear as one raw reply. If the client kept the second one in its
    // buffer across the handshake, the 230 would pass for the answer to USER, and a 230 there logs
    // in without a password.
    server.script("AUTH TLS", {.reply = "234 Adelante\r\n230 Inyectado\r\n", .raw = true});
    FTP_TLS_Fixed ftp(create_ssl_context(certs_dir() / "ca.pem"));
    ftp.connect(server.host(), server.port(), test_timeout);

    auto text = failure_text([&] { ftp.login("ftpbrax", "secreto"); });
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.transcript(), strings{"AUTH TLS"});
}

TEST(ftp_session, user_answered_with_230_logs_in_without_pass)
{
    fake_ftps_server server;
    // A 230 to USER means that the login is already complete, so PASS must be left out. PBSZ and
    // PROT still have to follow, because the protection of data connections does not depend on how
    // the login went.
    server.script("USER ftpbrax", {.reply = "230 Ya dentro"});
    auto ftp = open_session(server);
    EXPECT_EQ(server.transcript(), (strings{"AUTH TLS", "USER ftpbrax", "PBSZ 0", "PROT P"}));
}

TEST(ftp_session, pass_answered_with_3xx_sends_an_empty_account)
{
    fake_ftps_server server;
    server.script("PASS secreto", {.reply = "332 Falta la cuenta"});
    // The key keeps its trailing space because the client sends the command, a space and then an
    // empty argument. Without the space the script would not match what goes on the wire.
    server.script("ACCT ", {.reply = "230 Dentro"});
    auto ftp = open_session(server);
    EXPECT_EQ(server.transcript(),
              (strings{"AUTH TLS", "USER ftpbrax", "PASS secreto", "ACCT ", "PBSZ 0", "PROT P"}));
}

TEST(ftp_session, wrong_password_fails_get_ftp_connection_without_protect_or_quit)
{
    fake_server_options options;
    options.password = "otra";
    fake_ftps_server server(options);
    captured_console console;

    EXPECT_EQ(failure_text([&] { program_connection(config_for(server)); }),
              "530 Login incorrect.");
    // program_connection throws, so the caller gets no session to close. The half-open connection
    // has to be closed on the way out, and the transcript below shows that this happens without a
    // QUIT.
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.transcript(), (strings{"AUTH TLS", "USER ftpbrax", "PASS secreto"}));
    EXPECT_EQ(console.text(), "Conectando a 127.0.0.1:" + std::to_string(server.port()) + "...\n");
}

TEST(ftp_session, prot_p_refused_fails_get_ftp_connection_without_quit)
{
    fake_ftps_server server;
    server.script("PROT P", {.reply = "534 Protección de datos no disponible"});
    captured_console console;

    EXPECT_EQ(failure_text([&] { program_connection(config_for(server)); }),
              "534 Protección de datos no disponible");
    EXPECT_TRUE(server.wait_control_closed());
    // login_commands ends with PROT P, so equality here means that the refused command was the
    // last one sent.
    EXPECT_EQ(server.transcript(), login_commands);
    EXPECT_EQ(console.text().find("[OK] Conectado"), std::string::npos);
}

TEST(ftp_session, get_ftp_connection_prints_and_hands_over_a_protected_session)
{
    fake_ftps_server server;
    captured_console console;
    auto ftp = program_connection(config_for(server));
    ASSERT_TRUE(ftp);
    EXPECT_TRUE(ftp->data_protected());
    EXPECT_EQ(server.transcript(), login_commands);
    EXPECT_EQ(console.text(), "Conectando a 127.0.0.1:" + std::to_string(server.port())
                                  + "...\n[OK] Conectado\n\n");
}

TEST(ftp_session, pwd_undoubles_quotes_and_an_unquoted_257_gives_an_empty_name)
{
    fake_server_options options;
    options.directories = {"/", "/di \"hola\""};
    options.home = "/di \"hola\"";
    fake_ftps_server server(options);
    // Scripts for the same command are used up in the order they were added, one PWD each, and the
    // fourth PWD falls through to the server's own reply. Inside the quotes a doubled quote stands
    // for one, so "/a""b" is read as /a"b.
    server.script("PWD", {.reply = "257 \"/a\"\"b\" is the current directory", .times = 1});
    server.script("PWD", {.reply = "257 sin comillas", .times = 1});
    // A success other than 257 carries no directory name. It yields an empty name, not an error.
    server.script("PWD", {.reply = "200 Sin nombre", .times = 1});
    auto ftp = open_session(server);

    EXPECT_EQ(ftp->pwd(), "/a\"b");
    EXPECT_EQ(ftp->pwd(), "");
    EXPECT_EQ(ftp->pwd(), "");
    EXPECT_EQ(ftp->pwd(), "/di \"hola\"");  // the server's own quoting
    // An empty argument would leave CWD without a path, so the current directory is named instead
    // and goes out as "CWD .".
    ftp->cwd("");
    EXPECT_EQ(server.transcript_after_login(), (strings{"PWD", "PWD", "PWD", "PWD", "CWD ."}));
}

// CDUP is tried first, and only a 500 makes the session try CWD .. in its place. The 502 row marks
// the boundary: it too says that the command is not implemented, yet it is reported as a failure,
// as is a real refusal such as 550.
TEST(ftp_session, cwd_dot_dot_sends_cdup_and_falls_back_only_on_500)
{
    struct row {
        const char* cdup_reply;  // "" for the server's usual 250
        strings wire;
        const char* failure;     // "" when cwd("..") succeeds
    };
    for (const auto& r : std::vector<row>{
             {"", {"CDUP"}, ""},
             {"500 Unknown command.", {"CDUP", "CWD .."}, ""},
             {"502 Command not implemented.", {"CDUP"}, "502 Command not implemented."},
             {"550 Permiso denegado.", {"CDUP"}, "550 Permiso denegado."},
         }) {
        SCOPED_TRACE(r.cdup_reply);
        fake_ftps_server server;
        // For an empty reply no script is added, so the server answers CDUP itself.
        if (*r.cdup_reply)
            server.script("CDUP", {.reply = r.cdup_reply});
        auto ftp = open_session(server);
        if (*r.failure)
            EXPECT_EQ(failure_text([&] { ftp->cwd(".."); }), r.failure);
        else
            EXPECT_NO_THROW(ftp->cwd(".."));
        EXPECT_EQ(server.transcript_after_login(), r.wire);
    }
}

TEST(ftp_session, cdup_refused_with_500_and_cwd_dot_dot_refused_fails)
{
    fake_ftps_server server;
    server.script("CDUP", {.reply = "500 Unknown command."});
    server.script("CWD ..", {.reply = "550 No se puede."});
    auto ftp = open_session(server);
    // Once the fallback has been tried, its own refusal is what the caller sees; the earlier 500
    // is dropped.
    EXPECT_EQ(failure_text([&] { ftp->cwd(".."); }), "550 No se puede.");
}

TEST(ftp_session, size_takes_a_number_only_from_a_213_reply)
{
    struct row {
        std::string reply;
        std::optional<std::uint64_t> size;
        bool fails;
    };
    // Blanks around the number are accepted. Replies such as 250 or 350 are no error but give no
    // size, so the result is empty. A 213 with a malformed number fails instead of giving a
    // partial value such as 12, and 4xx and 5xx fail with their own text.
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
        // A failing row that starts with 2 is the malformed 213: the server reported success and
        // the session rejected the number. Its wording is not fixed here, only that it carries no
        // marker.
        if (r.reply[0] != '2')
            EXPECT_EQ(text, r.reply);
        else
            EXPECT_FALSE(has_failure_marker(text)) << text;
    }
    EXPECT_EQ(server.transcript_after_login(), strings(rows.size(), "SIZE a.bin"));
}

TEST(ftp_session, pasv_reply_naming_another_address_still_uses_the_control_peer)
{
    fake_server_options options;
    options.pasv_address = "10,0,0,9";
    fake_ftps_server server(options);
    auto ftp = open_session(server);

    store(*ftp, "a.txt", "hola");
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
}

TEST(ftp_session, epsv_over_ipv6)
{
    fake_server_options options;
    options.ipv6 = true;
    fake_ftps_server server(options);
    auto ftp = open_session(server);

    store(*ftp, "a.txt", "hola");
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
    // A PASV reply has room for an IPv4 address only. EPSV returns just a port, to be used with
    // the control connection's address, so it is the command needed over IPv6.
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "EPSV", "STOR a.txt"}));
    ASSERT_EQ(server.data_connections().size(), 1u);
    EXPECT_TRUE(server.data_connections()[0].session_reused);
}

TEST(ftp_session, command_with_cr_or_lf_is_refused_before_sending)
{
    fake_ftps_server server;
    auto ftp = open_session(server);

    // A CR or LF in a name would end the command line early: "a\r\nDELE b" would reach the server
    // as a CWD followed by a separate DELE.
    for (const char* name : {"a\r\nDELE b", "a\nb", "a\rb"}) {
        auto text = failure_text([&] { ftp->cwd(name); });
        EXPECT_FALSE(has_failure_marker(text)) << text;
    }
    auto text = failure_text([&] { store(*ftp, "a\nb.txt", "hola"); });
    EXPECT_FALSE(has_failure_marker(text)) << text;
    EXPECT_EQ(ftp->pwd(), "/");  // nothing was left pending

    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "PWD"}));
    EXPECT_TRUE(server.files().empty());
}

TEST(ftp_session, control_connection_closed_while_a_reply_is_awaited_fails_with_empty_text)
{
    // The two cases are a bare close of the connection and one announced by TLS. Both must look
    // the same to the caller: an exception with empty text, unlike a time-out, which has a text.
    for (auto closing : {scripted{.close_control = true}, scripted{.tls_close_control = true}}) {
        SCOPED_TRACE(closing.tls_close_control ? "with TLS close" : "without TLS close");
        fake_ftps_server server;
        server.script("PWD", closing);
        auto ftp = open_session(server);
        EXPECT_EQ(failure_text([&] { ftp->pwd(); }), "");
    }
}

TEST(ftp_session, owed_final_reply_that_never_comes_stops_the_next_command_before_sending)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.no_final_reply = true, .drop_close_notify = true});
    auto ftp = open_session(server, 300ms);

    EXPECT_TRUE(has_failure_marker(failure_text([&] { store(*ftp, "a.txt", "hola"); })));
    // SIZE first waits up to 300 ms for the final reply owed to STOR. When that does not come, the
    // connection is given up and SIZE is not sent, because a 226 arriving later could not be told
    // from the answer to SIZE.
    auto text = failure_text([&] { ftp->size("a.txt"); });
    EXPECT_FALSE(has_failure_marker(text)) << text;
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt"}));
}

TEST(ftp_session, reply_that_never_comes_times_out_without_a_failure_marker)
{
    fake_ftps_server server;
    server.script("PWD", {.silent = true});
    auto ftp = open_session(server, 300ms);
    auto text = failure_text([&] { ftp->pwd(); });
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(has_failure_marker(text)) << text;
}

TEST(ftp_session, empty_file_is_a_handshake_no_bytes_a_tls_close_and_the_final_reply)
{
    fake_ftps_server server;
    auto ftp = open_session(server);
    store(*ftp, "vacio.txt", "");

    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR vacio.txt"}));
    ASSERT_EQ(server.data_connections().size(), 1u);
    // With no content there is no write to set off the TLS handshake, so it has to be done
    // explicitly. The close_notify then marks the end of the file, which tells a complete empty
    // file from a broken connection.
    const auto data = server.data_connections().at(0);
    EXPECT_TRUE(data.tls);
    EXPECT_EQ(data.bytes, 0u);
    EXPECT_TRUE(data.client_close_notify);
    EXPECT_EQ(server.files().at("/vacio.txt"), "");
}

TEST(ftp_session, store_sends_every_byte_in_blocks)
{
    std::string content;
    // The length is 24593 bytes, 17 more than three times 8192, so a short last piece must go out
    // as well. As 7 and 256 have no common factor, each run of 256 bytes holds every byte value,
    // including NUL, CR and LF, which must arrive unchanged.
    for (int i = 0; i < 3 * 8192 + 17; ++i)
        content += static_cast<char>(i * 7 % 256);
    fake_ftps_server server;
    auto ftp = open_session(server);
    store(*ftp, "todo.bin", content);
    EXPECT_EQ(server.files().at("/todo.bin"), content);
    EXPECT_TRUE(server.data_connections().at(0).client_close_notify);
}

TEST(ftp_session, transfer_command_answered_2xx_then_150_goes_on)
{
    fake_ftps_server server;
    // The 200 is not the end of the transfer command: the session must read on to the 150 before
    // sending data. If it took the 200 as the answer, the 150 would be left over and the PWD below
    // would be out of step.
    server.script("STOR a.txt", {.reply = "200 Preparado\n150 Envíe los datos"});
    auto ftp = open_session(server);
    store(*ftp, "a.txt", "hola");
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
    EXPECT_EQ(ftp->pwd(), "/");
}

TEST(ftp_session, transfer_command_refused_closes_the_data_connection_unused)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.reply = "550 Permiso denegado."});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }), "550 Permiso denegado.");
    EXPECT_EQ(ftp->pwd(), "/");  // also: the server is done with the data connection
    ASSERT_EQ(server.data_connections().size(), 1u);
    const auto data = server.data_connections().at(0);
    // The data connection is opened after PASV, before STOR is answered, but TLS starts on it only
    // once the server accepts. A refusal therefore leaves a plain connection to close, with no
    // handshake and no bytes.
    EXPECT_FALSE(data.tls);
    EXPECT_TRUE(data.client_closed);
    EXPECT_EQ(data.bytes, 0u);
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
}

TEST(ftp_session, refused_steps_of_a_store_fail_it_with_the_reply_text)
{
    struct row {
        const char* command;
        scripted behaviour;
        std::string text;
        strings wire;
    };
    // Each row fails one step later than or at the same step as the one before, and wire lists
    // what was sent up to there. A 227 without an address and a 200 to PASV both count as refusals
    // with the reply as text. In (127,0,0,1,0,1) the port is 0 * 256 + 1 = 1.
    const std::vector<row> rows = {
        {"TYPE I", {.reply = "504 Tipo no admitido"}, "504 Tipo no admitido", {"TYPE I"}},
        {"PASV", {.reply = "425 Sin modo pasivo"}, "425 Sin modo pasivo", {"TYPE I", "PASV"}},
        {"PASV", {.reply = "227 Modo pasivo sin puerto"}, "227 Modo pasivo sin puerto", {"TYPE I", "PASV"}},
        {"PASV", {.reply = "200 Hecho"}, "200 Hecho", {"TYPE I", "PASV"}},
        {"PASV", {.reply = "227 Entering Passive Mode (127,0,0,1,0,1)."},  // nothing listens there
         std::error_code(asio::error::connection_refused).message(), {"TYPE I", "PASV"}},
        {"STOR a.txt", {.final_reply = "451-Error local\n451 al escribir"}, "451-Error local\n451 al escribir",
         {"TYPE I", "PASV", "STOR a.txt"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        fake_ftps_server server;
        server.script(r.command, r.behaviour);
        auto ftp = open_session(server);
        EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }), r.text);
        // A failed step must leave no reply unread and none expected, whichever step it was; a
        // correct answer here shows that the session can go on.
        EXPECT_EQ(ftp->pwd(), "/");
        auto wire = r.wire;
        wire.push_back("PWD");
        EXPECT_EQ(server.transcript_after_login(), wire);
    }
}

TEST(ftp_session, refused_quit_leaves_the_connection_open_until_close)
{
    fake_ftps_server server;
    server.script("QUIT", {.reply = "500 No ahora", .times = 1});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { ftp->quit(); }), "500 No ahora");
    EXPECT_EQ(ftp->pwd(), "/");  // still connected
    ftp->close();
    EXPECT_TRUE(server.wait_control_closed());
    // QUIT appears once, so close() ended the connection without sending another.
    EXPECT_EQ(server.transcript_after_login(), (strings{"QUIT", "PWD"}));
}

TEST(ftp_session, server_dropping_close_notify_fails_the_store_with_ssl_and_eof)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.drop_close_notify = true});
    auto ftp = open_session(server);

    // The text is lowered first so that the check does not depend on the case in which the TLS
    // error is written.
    auto text = lower(failure_text([&] { store(*ftp, "a.txt", "hola"); }));
    EXPECT_NE(text.find("ssl"), std::string::npos) << text;
    EXPECT_NE(text.find("eof"), std::string::npos) << text;
    // Every byte went out, and the store's own final reply does not answer
    // the next command.
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
    EXPECT_EQ(ftp->size("a.txt"), 4u);
}

TEST(ftp_session, late_final_reply_is_set_aside_before_the_next_command)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.final_reply = "226 Recibido tarde",
                                 .final_reply_delay = 400ms,
                                 .drop_close_notify = true});
    auto ftp = open_session(server);

    EXPECT_TRUE(has_failure_marker(failure_text([&] { store(*ftp, "a.txt", "hola"); })));
    // Without the wait, the late 226 would be read as the answer to SIZE. That is a success other
    // than 213, so the result would be empty instead of 4, and PWD would then read the reply to
    // SIZE.
    EXPECT_EQ(ftp->size("a.txt"), 4u);
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript_after_login(),
              (strings{"TYPE I", "PASV", "STOR a.txt", "SIZE a.txt", "PWD"}));
}

TEST(ftp_session, failed_handshake_offering_the_session_ends_with_the_closed_socket_error)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.fail_data_handshake = true});
    auto ftp = open_session(server);

    auto text = failure_text([&] { store(*ftp, "a.txt", "hola"); });
    EXPECT_EQ(text, closed_socket_text());
    EXPECT_FALSE(has_failure_marker(text));
    // The server's reply to the failed transfer does not answer the next
    // command; no second data connection, no second STOR.
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.data_connections().size(), 1u);
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
}

TEST(ftp_session, full_handshake_answered_to_the_offer_and_the_next_offers_it_again)
{
    fake_server_options options;
    // A server that keeps no sessions cannot resume the one offered and answers with a full
    // handshake. Turning require_reuse off lets such a connection carry data.
    options.cache_sessions = false;
    options.require_reuse = false;
    fake_ftps_server server(options);
    auto ftp = open_session(server);

    store(*ftp, "a.txt", "uno");
    store(*ftp, "b.txt", "dos");
    EXPECT_EQ(server.files().at("/a.txt"), "uno");
    EXPECT_EQ(server.files().at("/b.txt"), "dos");
    auto control_id = server.control_session_id();
    ASSERT_FALSE(control_id.empty());
    ASSERT_EQ(server.data_connections().size(), 2u);
    for (const auto& data : server.data_connections()) {
        EXPECT_TRUE(data.tls);
        EXPECT_FALSE(data.session_reused);
        // This matters most for the second transfer: it must offer the control connection's
        // session again, not the new one that the first data connection negotiated.
        EXPECT_EQ(data.offered_session_id, control_id);
    }
}

TEST(ftp_session, every_transfer_resumes_the_control_connection_session)
{
    fake_ftps_server server;
    auto ftp = open_session(server);
    for (int i = 1; i <= 10; ++i)
        store(*ftp, "f" + std::to_string(i) + ".txt", std::string(i, 'x'));

    auto control_id = server.control_session_id();
    ASSERT_FALSE(control_id.empty());
    auto data = server.data_connections();
    ASSERT_EQ(data.size(), 10u);
    for (std::size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i + 1));
        EXPECT_EQ(data[i].offered_session_id, control_id);
        EXPECT_TRUE(data[i].session_reused);
        // A server that resumes by session ID answers with the ID it was offered, so all ten
        // connections share the control connection's ID. This also shows that using the session
        // for one transfer does not use it up for the next.
        EXPECT_EQ(data[i].session_id, control_id);
        EXPECT_TRUE(data[i].client_close_notify);
    }
    EXPECT_EQ(server.files().size(), 10u);
}

// An integer socket option as the system reports it.
int socket_option(channel& connection, int level, int name)
{
    // The result of getsockopt is not checked. A failed call leaves the zero in place, which the
    // caller's check of SO_KEEPALIVE then reports as an option that is off.
    int value = 0;
#ifdef _WIN32
    int size = sizeof value;
    // Winsock takes the buffer as char* and the length as int, where POSIX takes void* and
    // socklen_t, hence the two branches.
    getsockopt(connection.native_socket(), level, name, reinterpret_cast<char*>(&value), &size);
#else
    socklen_t size = sizeof value;
    getsockopt(connection.native_socket(), level, name, &value, &size);
#endif
    return value;
}

TEST(ftp_session, control_and_data_connections_keep_alive_after_a_minute_idle)
{
    // The using-declarations inherit the constructors and make control() callable from the test,
    // which needs the control channel itself to read its socket options.
    struct session : FTP_TLS_Fixed {
        using FTP_TLS_Fixed::FTP_TLS_Fixed;
        using FTP_TLS_Fixed::control;
    };
    fake_ftps_server server;
    session ftp(create_ssl_context(certs_dir() / "ca.pem"));
    ftp.connect(server.host(), server.port(), test_timeout);
    ftp.login("ftpbrax", "secreto");
    ftp.prot_p();
    // ntransfercmd hands over the data connection while it is still open; store would have closed
    // it before its options could be read. PROT P has to come first for the connection to be a
    // protected one.
    data_connection data = ftp.ntransfercmd("STOR a.txt");

    for (channel* connection : {&ftp.control(), data.connection.get()}) {
        // The check is for non-zero, not for 1, because systems may report an option that is on
        // with another value.
        EXPECT_NE(socket_option(*connection, SOL_SOCKET, SO_KEEPALIVE), 0);
#ifndef _WIN32
        // Windows takes its times through an ioctl that cannot be read back.
        EXPECT_EQ(socket_option(*connection, IPPROTO_TCP, TCP_KEEPIDLE), keep_alive_idle.count());
        EXPECT_EQ(socket_option(*connection, IPPROTO_TCP, TCP_KEEPINTVL),
                  keep_alive_interval.count());
#endif
    }
    data.connection->tls_close();
    data.connection->close();
}

TEST(ftp_session, data_connection_cut_while_sending_leaves_later_transfers_resuming)
{
    fake_ftps_server server;
    // The server cuts the connection after 64 KiB of the 32 MiB sent below, so the client's own
    // writes fail, not just its TLS close.
    server.script("STOR f2.bin", {.cut_data_after = 64 * 1024});
    auto ftp = open_session(server);

    store(*ftp, "f1.bin", "uno");
    // Far more than the sockets' buffers hold: the cut meets the client
    // while it is still writing.
    auto text = failure_text([&] { store(*ftp, "f2.bin", std::string(32 << 20, 'x')); });
    EXPECT_FALSE(text.empty());
    store(*ftp, "f3.bin", "tres");
    store(*ftp, "f4.bin", "cuatro");

    EXPECT_EQ(server.files().at("/f3.bin"), "tres");
    EXPECT_EQ(server.files().at("/f4.bin"), "cuatro");
    auto data = server.data_connections();
    ASSERT_EQ(data.size(), 4u);
    // Index 1 is the transfer that was cut. The two after it must still resume, so a broken data
    // connection must not spoil the session it shares with the control connection.
    for (std::size_t i : {0u, 2u, 3u}) {
        SCOPED_TRACE("transfer " + std::to_string(i + 1));
        EXPECT_EQ(data[i].offered_session_id, server.control_session_id());
        EXPECT_TRUE(data[i].session_reused);
    }
    EXPECT_FALSE(data[1].client_close_notify);
}

TEST(ftp_session, each_session_offers_only_its_own_control_session)
{
    fake_ftps_server server;
    std::vector<std::string> control_ids;
    for (int round = 0; round < 2; ++round) {
        auto ftp = open_session(server);
        store(*ftp, "a.txt", "hola");
        // The ID is read while this round's connection is the latest; the next round's login
        // replaces it.
        control_ids.push_back(server.control_session_id());
        ftp->quit();
        ASSERT_TRUE(server.wait_control_closed());
    }
    EXPECT_NE(control_ids[0], control_ids[1]);
    auto data = server.data_connections();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].offered_session_id, control_ids[0]);
    EXPECT_EQ(data[1].offered_session_id, control_ids[1]);
}

// The server can resume nothing, so it refuses the data connection even though the client offers
// the right session.
TEST(ftp_session, data_connection_without_resumption_is_refused_by_a_strict_server)
{
    fake_server_options options;
    options.cache_sessions = false;  // and require_reuse, as vsftpd's require_ssl_reuse
    fake_ftps_server server(options);
    auto ftp = open_session(server);

    // How the write or the TLS close meets the closed connection varies
    // with timing; what matters is that the store fails and the 522 that
    // follows is not taken for the next command's reply.
    failure_text([&] { store(*ftp, "a.txt", "hola"); });
    EXPECT_EQ(ftp->pwd(), "/");
}

class user_interrupt_test : public ::testing::Test {
protected:
    // The interrupt state outlives a single test. A request left raised by a failed one would
    // otherwise strike the next test at its first wait.
    void TearDown() override { interrupt::clear(); }
};

TEST_F(user_interrupt_test, while_waiting_for_a_reply_reaches_the_caller)
{
    fake_ftps_server server;
    // The request is raised just before the server's delayed final reply, so the client is still
    // waiting for that reply when the interrupt arrives, with the data already sent.
    server.script("STOR a.txt", {.final_reply_delay = 500ms,
                                 .before_reply = [] { interrupt::request(); }});
    auto ftp = open_session(server);

    EXPECT_THROW(store(*ftp, "a.txt", "hola"), user_interrupt);
    // Throwing user_interrupt uses up the request. If it stayed raised, the PWD below would be
    // interrupted as well.
    EXPECT_FALSE(interrupt::raised());
    // The final reply that was cut short is not taken for the next one's.
    EXPECT_EQ(ftp->pwd(), "/");
}

TEST_F(user_interrupt_test, during_the_handshake_offering_the_session_is_absorbed)
{
    fake_ftps_server server;
    // The server leaves the handshake unanswered, so an interrupt raised on the client's hello
    // cannot lose a race against a handshake that completes.
    server.script("STOR a.txt", {.stall_data_handshake = true,
                                 .on_client_hello = [] { interrupt::request(); }});
    auto ftp = open_session(server);

    EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }), closed_socket_text());
    EXPECT_FALSE(interrupt::raised());
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
}

}  // namespace
}  // namespace subir::testing
