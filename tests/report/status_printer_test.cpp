// The run's reporter on its own: what a sequence of reports comes to (the
// verdict, the counts, the failure the end record names) and the lines it
// prints, an open progress line among them. Whole runs through the run
// driver are in tests/run/run_driver_test.cpp.
#include "report/status_printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace subir {
namespace {

// Each row plays its reports into a fresh printer; the verdict, the summary, the counts and, where
// a row gives it, the exact console text are then compared. Read together, the rows fix an order
// of precedence: a busy folder outranks a cancel, a cancel outranks failures, and a run that fails
// without connected() is no_session, not with_failures.
TEST(StatusPrinter, EachSequenceOfReportsHasItsVerdictCountsAndReason)
{
    using steps = std::function<void(status_printer&)>;
    // A whole store takes both calls, in this order. The rows hold this helper by reference, which
    // works because they are run before the test returns.
    const auto store = [](status_printer& s, const char* name) {
        s.file_started(1, 2, name, 3);
        s.file_stored();
    };
    const struct {
        const char* name;
        steps reports;
        verdict expected;
        // Stays empty when the failures belong to single files (a refused removal, an unreadable
        // path), even though the verdict is then with_failures.
        std::string reason;
        std::string counts;  // stored, failed, removed, not removed, kept
        std::string console = "*";  // "*": not compared
    } rows[] = {
        {"nothing reported", [](status_printer&) {}, verdict::no_session, "", "0 0 0 0 0", ""},
        {"stored and removed",
         [&](status_printer& s) {
             s.connected();
             store(s, "a");
             s.file_removed();
         },
         verdict::correct, "", "1 0 1 0 0"},
        {"stored and kept, as AUTO_DELETE off asks",
         [&](status_printer& s) {
             s.connected();
             store(s, "a");
         },
         verdict::correct, "", "1 0 0 0 1"},
        {"a removal refused",
         [&](status_printer& s) {
             s.connected();
             store(s, "a");
             store(s, "b");
             s.file_removed();
             // The file counts under both not removed and kept, because kept is what was stored
             // and not removed: 2 stored less 1 removed is 1.
             s.file_kept("/l/b", "cambi\u00f3");
         },
         verdict::with_failures, "", "2 0 1 1 1"},
        {"a store without words from the server",
         [](status_printer& s) {
             s.connected();
             // The ESC byte in the name must come out as the visible text \x1B, or a file name
             // could send control sequences to the terminal.
             s.file_started(1, 2, "a\x1b", 3);
             // An empty reply is replaced by words about the closed control connection. The
             // connection_lost("") after it prints nothing more, but it is what fills the reason,
             // with its own prefix.
             s.file_failed("");
             s.connection_lost("");
         },
         verdict::with_failures,
         "conexi\u00f3n perdida: el servidor cerr\u00f3 la conexi\u00f3n de control", "0 1 0 0 0",
         "[OK] Conectado\n\n[1/2] a\\x1B (0.00 MB)... \u2717 el servidor cerr\u00f3 la "
         "conexi\u00f3n de control\n"},
        {"an unreadable path", [](status_printer& s) {
             s.connected();
             // No file_started() comes before it: a path that cannot be read still counts as one
             // failure and gets a line of its own.
             s.path_unreadable("/l/x", "Permiso denegado");
         },
         verdict::with_failures, "", "0 1 0 0 0",
         "[OK] Conectado\n\n[\u2717] No se pudo leer /l/x: Permiso denegado\n"},
        {"the remote folder missing",
         [](status_printer& s) {
             s.connected();
             s.remote_folder_missing("r");
         },
         verdict::with_failures, "Directorio remoto no existe: r", "0 0 0 0 0"},
        // The end record names the first failure with words.
        {"a lost connection after the failure that said why",
         [](status_printer& s) {
             s.connected();
             s.file_started(2, 2, "b", 3);
             // The progress line of b is still open, so a line break has to come before [ERROR]. b
             // was neither stored nor reported as failed, so both counts stay 0, and the
             // connection_lost() that follows neither prints nor replaces the 421.
             s.run_failed("421 Adi\u00f3s.", std::nullopt);
             s.connection_lost("reset");
         },
         verdict::with_failures, "421 Adi\u00f3s.", "0 0 0 0 0",
         "[OK] Conectado\n\n[2/2] b (0.00 MB)... \n[ERROR] 421 Adi\u00f3s.\n"},
        {"a login refused", [](status_printer& s) { s.run_failed("530 No.", std::nullopt); },
         verdict::no_session, "530 No.", "0 0 0 0 0"},
        {"Ctrl+C over a failure",
         [&](status_printer& s) {
             s.connected();
             store(s, "a");
             s.file_started(2, 2, "b", 3);
             s.file_failed("550 No.");
             // c is started but never finished, so it enters no count: a is the 1 stored and b the
             // 1 failed.
             s.file_started(2, 2, "c", 3);
             s.cancelled();
         },
         verdict::cancelled, "", "1 1 0 0 1"},
        {"Ctrl+C before a session", [](status_printer& s) { s.interrupted(); },
         verdict::cancelled, "", "0 0 0 0 0", ""},
        {"an unexpected failure after a clean run",
         [&](status_printer& s) {
             s.connected();
             store(s, "a");
             s.file_removed();
             // Without this call the reports match the "stored and removed" row, which is correct.
             // It changes the verdict and the reason and leaves the counts alone.
             s.unexpected_failure("sin memoria");
         },
         verdict::with_failures, "sin memoria", "1 0 1 0 0"},
        // Refused before it began: "ocupado" whatever else came after.
        {"a busy folder, then Ctrl+C",
         [](status_printer& s) {
             s.folder_busy("/l");
             s.interrupted();
         },
         verdict::busy,
         "Ya hay otra ejecuci\u00f3n en curso sobre la carpeta local /l; esta termina sin "
         "conectar, sin subir y sin borrar nada",
         "0 0 0 0 0",
         "[ERROR] Ya hay otra ejecuci\u00f3n en curso sobre la carpeta local /l; esta termina "
         "sin conectar, sin subir y sin borrar nada\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Buffer, console and printer are new for each row, since counts and the first reason
        // would otherwise carry over into the next one.
        std::ostringstream text;
        console to;
        to.redirect(&text);
        status_printer status(to);
        row.reports(status);
        EXPECT_EQ(status.decide(), row.expected);
        // The same status is passed for every row, and the summary must hand it back as 3 even
        // where the outcome is correct: it carries the caller's exit status and does not derive
        // one from the verdict.
        const night_summary night = status.summary(exit_status::with_failures);
        EXPECT_EQ(night.outcome, row.expected);
        EXPECT_EQ(exit_code(night.exit_status), 3);
        EXPECT_EQ(night.reason, row.reason);
        const run_counts& c = status.counts();
        EXPECT_EQ(std::to_string(c.stored) + " " + std::to_string(c.failed) + " " +
                      std::to_string(c.removed) + " " + std::to_string(c.not_removed) + " " +
                      std::to_string(c.kept()),
                  row.counts);
        // An empty expected text is compared too: those rows require that nothing at all was
        // printed.
        if (row.console != "*") {
            EXPECT_EQ(text.str(), row.console);
        }
    }
}

// What to do about a failed file follows its line once a run: a hundred
// files refused for a full disk are not a hundred explanations. The end
// record takes the first one, unless a failure broke the night.
TEST(StatusPrinter, AFileFailuresExplanationIsGivenOnceAndTheRunsFailureComesFirst)
{
    std::ostringstream text;
    console to;
    to.redirect(&text);
    status_printer status(to);
    status.connected();
    // Drops what connected() printed, so the comparison below starts at the first file's line.
    text.str("");
    // b repeats the 552 of a and gets its line without the explanation; the 425 of c calls for a
    // different one, which is printed. The limit is therefore once per explanation, not one
    // explanation per run.
    for (const auto& [name, reply] : {std::pair{"a", "552 Lleno."}, std::pair{"b", "552 Lleno."},
                                      std::pair{"c", "425 No."}}) {
        status.file_started(1, 3, name, 1);
        status.file_failed(reply);
    }
    const std::string full = "libere espacio en el servidor o pida m\u00e1s cuota a su "
                             "administrador (no le queda sitio para el archivo)";
    const std::string no_data =
        "compruebe que el servidor admita el modo pasivo y que ning\u00fan cortafuegos bloquee "
        "sus puertos pasivos (no se pudo abrir la conexi\u00f3n de datos)";
    EXPECT_EQ(text.str(), "[1/3] a (0.00 MB)... \u2717 552 Lleno.\n[INFO] Qu\u00e9 hacer: " + full +
                              "\n[1/3] b (0.00 MB)... \u2717 552 Lleno.\n"
                              "[1/3] c (0.00 MB)... \u2717 425 No.\n[INFO] Qu\u00e9 hacer: " +
                              no_data + "\n");
    // The status passed in is success, yet the result reads "con fallos": the verdict comes from
    // the reports alone. Only the ending is compared.
    EXPECT_TRUE(status.end_record(exit_status::success).ends_with("; resultado: con fallos (qu\u00e9 hacer: " + full +
                                               ")"))
        << status.end_record(exit_status::success);

    // Reported last, it still displaces the explanation kept from a, and its own words now stand
    // before the advice.
    status.run_failed("421 Adi\u00f3s.", "vuelva a probar");
    EXPECT_TRUE(status.end_record(exit_status::success).ends_with(
        "; resultado: con fallos (421 Adi\u00f3s.; qu\u00e9 hacer: vuelva a probar)"))
        << status.end_record(exit_status::success);
}

// A notice's outcome reaches the end record; one not sent is also said on
// the console, escaped as every outside text is.
TEST(StatusPrinter, TheNoticeIsToldOnceOnTheConsoleAndInTheEndRecord)
{
    std::ostringstream text;
    console to;
    to.redirect(&text);
    status_printer status(to);
    status.connected();
    // With no notice reported, the record must not mention one.
    EXPECT_EQ(status.end_record(exit_status::success).find("aviso"), std::string::npos);
    status.notice_sent("hc-ping.com");
    EXPECT_TRUE(status.end_record(exit_status::success).ends_with("; resultado: correcto; aviso enviado a hc-ping.com"))
        << status.end_record(exit_status::success);
    text.str("");
    // This outcome takes the place of the earlier notice_sent(): the record below goes straight
    // from "correcto" to "aviso no enviado". The count of 2 appears as "(2 intentos)" in both
    // places.
    status.notice_failed("h\x1b", "el servidor respondi\u00f3 500", 2);
    EXPECT_EQ(text.str(), "[AVISO] No se pudo enviar el aviso: h\\x1B: el servidor "
                          "respondi\u00f3 500 (2 intentos)\n");
    EXPECT_TRUE(status.end_record(exit_status::success).ends_with(
        "; resultado: correcto; aviso no enviado a h\\x1B (el servidor respondi\u00f3 500 "
        "(2 intentos))"))
        << status.end_record(exit_status::success);
    // A notice that could not be sent is no failure of the run, so the verdict stays as it was.
    EXPECT_EQ(status.decide(), verdict::correct);
}

}  // namespace
}  // namespace subir
