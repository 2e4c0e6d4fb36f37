// The notice after the night: the service's answer read, and whole nights against the scripted
// FTPS server and a small HTTPS server of the tests' own: which URL each
// kind of night requests, what a failing service leaves (one "[AVISO]"
// line, nothing else changed), and that the URL's secret never shows.
#include <gtest/gtest.h>

#include <thread>

#include "base/password_mask.h"
#include "fake_https_server.h"
#include "local_tree.h"
#include "notice/notice.h"
#include "run/run_driver.h"
#include "run/setup_check.h"
#include "settings/settings_file.h"
#include "test_session.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using namespace std::chrono_literals;
using strings = std::vector<std::string>;

// The service's token: it may stand in no output.
const std::string token = "tok-5e9c1a7d";

// Short, so that a silent service costs little.
const notice_limits quick{1500ms, 600ms, 50ms};

// Whether `holds` turns true within a few seconds: the server's thread may
// still be finishing what the client is already done with.
bool eventually(const std::function<bool()>& holds)
{
    for (int i = 0; i < 200 && !holds(); ++i)
        std::this_thread::sleep_for(10ms);
    return holds();
}

// A port that was free a moment ago: nothing listens there.
std::uint16_t free_port()
{
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// Each answer cut at every byte: a part without its line end needs more,
// the whole gives the final status; interim 1xx heads are passed over.
TEST(SendNotice, TheServiceAnswersStatusIsReadFromAnyCut)
{
    struct answer {
        std::string bytes;
        http_status::state result;
        int code;
        std::string reason;
    };
    using state = http_status::state;
    const answer answers[] = {
        {"HTTP/1.1 200 OK\r\n", state::complete, 200, "OK"},
        {"HTTP/1.0 204\r\n", state::complete, 204, ""},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n", state::complete, 500,
         "Internal Server Error"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n", state::complete, 201,
         "Created"},
        {"HTTP/1.1 302 Found\r\n", state::complete, 302, "Found"},
        {"SSH-2.0-OpenSSH_9.2\r\n", state::malformed, 0, ""},
        {"HTTP/1.1 2000 OK\r\n", state::malformed, 0, ""},
        {"HTTP/2 200\r\n", state::malformed, 0, ""},
        {"HTTP/1.1 099 Raro\r\n", state::malformed, 0, ""},
    };
    for (const answer& a : answers) {
        SCOPED_TRACE(a.bytes);
        const http_status whole = read_http_status(a.bytes);
        EXPECT_EQ(whole.result, a.result);
        if (a.result == state::complete) {
            EXPECT_EQ(whole.code, a.code);
            EXPECT_EQ(whole.reason, a.reason);
        }
        for (std::size_t cut = 0; cut < a.bytes.size(); ++cut) {
            const http_status part = read_http_status(a.bytes.substr(0, cut));
            if (part.result == state::need_more)
                continue;
            EXPECT_EQ(part.result, whole.result) << cut;
            EXPECT_EQ(part.code, whole.code) << cut;
        }
        // A CR without its LF ends no line.
        EXPECT_EQ(read_http_status(a.bytes.substr(0, a.bytes.find("\r\n") + 1)).result,
                  state::need_more);
    }
    EXPECT_EQ(read_http_status(std::string(20000, 'H')).result, state::malformed);
}

// What the service does to one notice: how it ends, how many tries, and
// what the service was asked.
TEST(SendNotice, EachAnswerOfTheServiceGivesItsOutcomeWithinTheLimits)
{
    struct service_case {
        const char* name;
        fake_https_options service;
        bool down = false;
        bool sent;
        int tries;
        std::string reason_start;  // of the failure
        std::size_t requests;
        notice_limits limits = quick;
        // What to do, for a certificate refused; none for the rest.
        std::optional<std::string> explanation = std::nullopt;
    };
    const service_case cases[] = {
        {"200", {}, false, true, 1, "", 1},
        {"500, then 200 on the second try", {.answers = {{500, "Error"}, {200, "OK"}}}, false,
         true, 2, "", 2},
        {"500 twice", {.answers = {{500, "Internal Server Error"}}}, false, false, 2,
         "el servidor respondi\u00f3 500 Internal Server Error", 2},
        {"redirect: not followed, not tried again",
         {.answers = {{302, "Found", "Location: https://127.0.0.1/otra\r\n"}}}, false, false, 1,
         "el servidor respondi\u00f3 302 Found (una redirecci\u00f3n no se sigue)", 1},
        {"404: not tried again", {.answers = {{404, "Not Found"}}}, false, false, 1,
         "el servidor respondi\u00f3 404 Not Found", 1},
        {"a reason phrase that would steer a terminal",
         {.answers = {{404, "No\x1b[2J esta"}}}, false, false, 1,
         "el servidor respondi\u00f3 404 No\\x1B[2J esta", 1},
        {"never answers", {.answers = {{.silent = true}}}, false, false, 2,
         "tiempo de espera agotado", 2},
        // Each byte well within a read's time-out, the whole answer (4 s)
        // far past the notice's: cut at the whole limit, which here comes
        // before a try's own, and not tried again.
        {"answers a byte at a time", {.answers = {{.reason = std::string(200, 'x'),
                                                   .byte_interval = 20ms}}},
         false, false, 1, "tiempo de espera agotado", 1, {800ms, 5000ms, 50ms}},
        {"down", {}, true, false, 2, "", 0},
        {"certificate for another name", {.certificate = "wrongname"}, false, false, 2, "SSL", 0,
         quick,
         "corrija el nombre del servidor en la direcci\u00f3n del aviso (su certificado no es "
         "para 127.0.0.1; es para otherhost.invalid)"},
        {"certificate of no trusted anchor", {.certificate = "selfsigned"}, false, false, 2,
         "SSL", 0, quick,
         "indique en CA_FILE la autoridad que firm\u00f3 el certificado del servicio de avisos, o "
         "use la direcci\u00f3n que da el servicio (ninguna autoridad en la que este equipo "
         "conf\u00eda lo firm\u00f3; es para localhost, 127.0.0.1, 127.0.0.2, ::1)"},
    };
    for (const service_case& c : cases) {
        SCOPED_TRACE(c.name);
        interrupt::clear();
        fake_https_server service(c.service);
        notice_url url = *read_notice_url(service.origin() + "/ping/" + token).url;
        if (c.down)
            url.port = free_port();
        const auto started = std::chrono::steady_clock::now();

        const notice_result result =
            send_notice(url, url.target, certs_dir() / "ca.pem", c.limits);

        EXPECT_LT(std::chrono::steady_clock::now() - started, c.limits.whole + 500ms);
        EXPECT_EQ(!result.failed, c.sent) << result.failed.value_or("");
        EXPECT_EQ(result.tries, c.tries);
        EXPECT_EQ(result.explanation, c.explanation);
        if (result.failed) {
            EXPECT_TRUE(result.failed->starts_with(c.reason_start)) << *result.failed;
            EXPECT_EQ(result.failed->find(token), std::string::npos);
        }
        const strings heads = service.heads();
        EXPECT_EQ(heads.size(), c.requests);
        for (const std::string& head : heads)
            EXPECT_TRUE(head.starts_with("GET /ping/" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(service.port()) + "\r\n"))
                << head;
    }
}

// Whole nights through the run driver, the notice hooked in as the
// program hooks it, against the scripted FTPS server and two services.
class NoticeNight : public ::testing::Test {
protected:
    void SetUp() override { interrupt::clear(); }

    struct outcome {
        strings lines;
        verdict decided;
        std::string end_record;
    };

    outcome night(ftp_config config, const notice_limits& limits = quick)
    {
        status_printer status;
        subir::main(config, status, test_timeout,
                    [&] { send_night_notice(config, status, exit_status::success, limits); });
        return {console.lines(), status.decide(), status.end_record(exit_status::success)};
    }

    ftp_config config_with_services(const fake_ftps_server& server) const
    {
        ftp_config config = config_for(server);
        config.LOCAL_FOLDER = tree.root().string();
        config.NOTIFY_URL_SUCCESS =
            read_notice_url(success.origin() + "/ping/" + token +
                            "?r={resultado}&n={subidos}&f={fallidos}")
                .url;
        config.NOTIFY_URL_FAILURE =
            read_notice_url(failure.origin() + "/ping/" + token + "/fail?r={resultado}&m={motivo}")
                .url;
        return config;
    }

    captured_console console;
    local_tree tree;
    fake_https_server success;
    fake_https_server failure;
};

TEST_F(NoticeNight, EachKindOfNightRequestsItsOwnUrlOnceWithItsPlaceholdersFilled)
{
    struct kind {
        const char* name;
        std::function<void(ftp_config&, fake_ftps_server&)> arrange;
        verdict expected;
        std::string request;  // after "GET /ping/{token}"
    };
    const kind kinds[] = {
        {"correct", [](ftp_config&, fake_ftps_server&) {}, verdict::correct,
         "?r=correcto&n=2&f=0"},
        {"a store refused",
         [](ftp_config&, fake_ftps_server& server) {
             server.script("STOR b.txt", {.reply = "550 Permiso denegado."});
         },
         verdict::with_failures, "/fail?r=con%20fallos&m="},
        {"login refused",
         [](ftp_config& config, fake_ftps_server&) { config.FTP_PASS = "clave-equivocada"; },
         verdict::no_session, "/fail?r=sin%20sesi%C3%B3n&m=530%20Login%20incorrect."},
        {"Ctrl+C during the second store",
         [](ftp_config&, fake_ftps_server& server) {
             server.script("STOR b.txt", {.final_reply_delay = 100ms,
                                          .before_reply = [] { interrupt::request(); }});
         },
         verdict::cancelled, "/fail?r=cancelado&m="},
    };
    std::size_t successes = 0, failures = 0;
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.name);
        interrupt::clear();
        console.reset();
        fs::remove_all(tree.root());
        tree.write("a.txt", "1");
        tree.write("b.txt", "22");
        fake_ftps_server server;
        ftp_config config = config_with_services(server);
        k.arrange(config, server);

        const outcome o = night(config);

        EXPECT_EQ(o.decided, k.expected);
        const bool correct = k.expected == verdict::correct;
        (correct ? successes : failures) += 1;
        ASSERT_EQ(success.request_lines().size(), successes);
        ASSERT_EQ(failure.request_lines().size(), failures);
        EXPECT_EQ((correct ? success : failure).request_lines().back(),
                  "GET /ping/" + token + k.request + " HTTP/1.1");
        EXPECT_TRUE(o.end_record.ends_with("; aviso enviado a 127.0.0.1")) << o.end_record;
        ASSERT_GE(o.lines.size(), 3u);
        EXPECT_EQ(o.lines[o.lines.size() - 2], "COMPLETADO");
        EXPECT_EQ(console.text().find(token), std::string::npos) << console.text();
    }
}

// A service that fails the notice: one "[AVISO]" line before the closing
// banner, and the night as it would have been without a notice.
TEST_F(NoticeNight, AFailedNoticeIsOneLineAndChangesNothingElse)
{
    struct fault {
        const char* name;
        fake_https_options service;
        bool down;
        std::string reason_start;  // after "127.0.0.1: "
        std::optional<std::string> explanation = std::nullopt;  // the line after it
    };
    const fault faults[] = {
        {"500", {.answers = {{500, "Internal Server Error"}}}, false,
         "el servidor respondi\u00f3 500 Internal Server Error (2 intentos)"},
        {"redirect", {.answers = {{301, "Moved Permanently", "Location: https://x/\r\n"}}}, false,
         "el servidor respondi\u00f3 301 Moved Permanently (una redirecci\u00f3n no se sigue)"},
        {"down", {}, true, ""},
        {"never answers", {.answers = {{.silent = true}}}, false, "tiempo de espera agotado"},
        // The service's text is masked where it enters, as a server's reply is.
        {"an answer that quotes the token", {.answers = {{403, "Forbidden: " + token}}}, false,
         "el servidor respondi\u00f3 403 Forbidden: ********"},
        {"certificate of no trusted anchor", {.certificate = "selfsigned"}, false,
         "SSL: certificate verify failed",
         "indique en CA_FILE la autoridad que firm\u00f3 el certificado del servicio de avisos, o "
         "use la direcci\u00f3n que da el servicio (ninguna autoridad en la que este equipo "
         "conf\u00eda lo firm\u00f3; es para localhost, 127.0.0.1, 127.0.0.2, ::1)"},
    };
    for (const fault& f : faults) {
        SCOPED_TRACE(f.name);
        interrupt::clear();
        console.reset();
        fs::remove_all(tree.root());
        const fs::path file = tree.write("a.txt", "1");
        fake_ftps_server server;
        fake_https_server service(f.service);
        ftp_config config = config_with_services(server);
        notice_url url = *read_notice_url(service.origin()).url;
        if (f.down)
            url.port = free_port();
        config.NOTIFY_URL_SUCCESS =
            read_notice_url("https://127.0.0.1:" + std::to_string(url.port) + "/ping/" + token +
                            "?m={resumen}")
                .url;
        // As the settings reader does once the settings are loaded.
        hide_notice_secrets(*config.NOTIFY_URL_SUCCESS);

        const outcome o = night(config);

        EXPECT_EQ(o.decided, verdict::correct);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(server.files().at("/ftpbrax/a.txt"), "1");
        const std::size_t explained = f.explanation ? 1 : 0;
        ASSERT_GE(o.lines.size(), 6u + explained);
        const std::string& notice_line = o.lines[o.lines.size() - 4 - explained];
        const std::string head = "[AVISO] No se pudo enviar el aviso: 127.0.0.1: ";
        EXPECT_TRUE(notice_line.starts_with(head + f.reason_start)) << notice_line;
        if (f.explanation) {
            EXPECT_EQ(o.lines[o.lines.size() - 4], std::string(explanation_mark) + *f.explanation);
            EXPECT_TRUE(o.end_record.ends_with("; " + std::string(explanation_in_record) +
                                               *f.explanation + ")"))
                << o.end_record;
        }
        EXPECT_EQ(strings(o.lines.end() - 6 - explained, o.lines.end() - 4 - explained),
                  strings({"[OK] 1 archivos eliminados", ""}));
        EXPECT_EQ(o.lines[o.lines.size() - 2], "COMPLETADO");
        EXPECT_TRUE(o.end_record.find("; resultado: correcto; aviso no enviado a 127.0.0.1 (") !=
                    std::string::npos)
            << o.end_record;
        EXPECT_EQ(console.text().find(token), std::string::npos) << console.text();
        EXPECT_EQ(o.end_record.find(token), std::string::npos);
        EXPECT_TRUE(failure.request_lines().empty());
    }
}

// A stop request of the system leaves the process seconds, which belong
// to its end record: nothing is requested, and the end record says so.
TEST_F(NoticeNight, AStopRequestSendsNothingAndTheEndRecordSaysSo)
{
    tree.write("a.txt", "1");
    tree.write("b.txt", "22");
    fake_ftps_server server;
    server.script("STOR b.txt", {.final_reply_delay = 100ms,
                                 .before_reply = [] { interrupt::request_stop(); }});
    const ftp_config config = config_with_services(server);
    status_printer status;
    // As the program wires it: the notice before the banner, or once the
    // run has stopped.
    exit_status night_status = exit_status::success;
    try {
        subir::main(config, status, test_timeout,
                    [&] { send_night_notice(config, status, exit_status::success, quick); });
    } catch (const user_interrupt&) {
        status.interrupted();
        night_status = exit_status::interrupted;
        send_night_notice(config, status, night_status, quick);
    }
    interrupt::clear();

    EXPECT_EQ(status.decide(), verdict::cancelled);
    EXPECT_EQ(success.connections() + failure.connections(), 0);
    const std::string record = status.end_record(night_status);
    EXPECT_TRUE(record.ends_with("; aviso no enviado a 127.0.0.1 (la ejecuci\u00f3n se detuvo "
                                 "por una orden del sistema)"))
        << record;
}

TEST_F(NoticeNight, NoUrlForTheVerdictSendsNothingAndSaysNothing)
{
    tree.write("a.txt", "1");
    fake_ftps_server server;
    ftp_config config = config_with_services(server);
    config.NOTIFY_URL_SUCCESS.reset();

    const outcome o = night(config);

    EXPECT_EQ(o.decided, verdict::correct);
    EXPECT_EQ(success.connections() + failure.connections(), 0);
    EXPECT_EQ(console.text().find("AVISO"), std::string::npos);
    EXPECT_EQ(o.end_record.find("aviso"), std::string::npos);
}

// --comprobar reaches each host and verifies its certificate, and asks
// nothing: no service sees a night that did not happen.
TEST_F(NoticeNight, TheCheckConnectsToEachServiceAndRequestsNothing)
{
    tree.write("a.txt", "1");
    fake_ftps_server server;
    ftp_config config = config_with_services(server);

    check_lines first;
    EXPECT_EQ(exit_code(check_setup(config, {"respaldo.conf", true}, first, test_timeout)), 0)
        << console.text();
    const strings lines = console.lines();
    const auto has_line = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string ok = ": conexi\u00f3n y certificado verificados; no se envi\u00f3 nada";
    EXPECT_TRUE(has_line("[OK] Aviso de noche correcta (127.0.0.1:" +
                         std::to_string(success.port()) + ")" + ok))
        << console.text();
    EXPECT_TRUE(has_line("[OK] Aviso de noche con problemas (127.0.0.1:" +
                         std::to_string(failure.port()) + ")" + ok))
        << console.text();
    EXPECT_TRUE(eventually([&] { return success.handshakes() == 1; }));
    EXPECT_TRUE(eventually([&] { return failure.handshakes() == 1; }));
    EXPECT_TRUE(success.heads().empty());
    EXPECT_TRUE(failure.heads().empty());
    EXPECT_TRUE(fs::exists(tree.root() / "a.txt"));

    // A service whose certificate is refused fails the check.
    fake_https_server impostor({.certificate = "wrongname"});
    config.NOTIFY_URL_FAILURE = read_notice_url(impostor.origin() + "/ping/" + token).url;
    console.reset();
    check_lines second;
    EXPECT_EQ(exit_code(check_setup(config, {"respaldo.conf", true}, second, test_timeout)), 1);
    EXPECT_NE(console.text().find("[\u2717] Aviso de noche con problemas (127.0.0.1:" +
                                  std::to_string(impostor.port()) +
                                  "): corrija el nombre del servidor en la direcci\u00f3n del "
                                  "aviso (su certificado no es para 127.0.0.1; es para "
                                  "otherhost.invalid) [SSL"),
              std::string::npos)
        << console.text();
    EXPECT_TRUE(impostor.heads().empty());
    EXPECT_EQ(console.text().find(token), std::string::npos);
}

}  // namespace
}  // namespace subir
