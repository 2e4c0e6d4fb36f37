// What --proteger-contrasena shows, in the order the mode shows it. The
// mode itself reads a Windows console; wine_e2e.sh runs it for real.
#include "report/password_lines.h"

#include <sstream>

#include <gtest/gtest.h>

namespace subir {
namespace {

// The calls follow the order of the dialogue, and the printer adds nothing between them on its
// own.
TEST(PasswordLines, TwoPromptsThenTheSettingLineOrTheRefusal)
{
    // Declared before the console, which holds a pointer to it and so must not outlive it.
    std::ostringstream shown;
    console to;
    to.redirect(&shown);
    password_printer printer(to);

    printer.ask_password();
    // Ends the prompt's line: the typed text is not echoed, so the line break has to come from the
    // printer.
    printer.typed_line_ended();
    printer.ask_again();
    printer.typed_line_ended();
    // The value must come out unchanged, with its +, / and = signs, as it is to be copied into the
    // settings.
    printer.protected_setting("QUJD+/==");
    EXPECT_EQ(shown.str(),
              "Contraseña del usuario FTP (no se muestra al escribirla): \n"
              "Repítala: \n"
              "FTP_PASS_DPAPI = QUJD+/==\n"
              "[OK] Copie la línea anterior en subir-respaldo.conf en lugar de la línea FTP_PASS "
              "(bórrela). Solo este equipo puede descifrarla.\n");

    // Empties the buffer so that the next comparison sees the refusals alone.
    shown.str("");
    printer.not_protected(password_printer::passwords_differ());
    printer.not_protected(password_printer::console_unreadable());
    printer.not_protected(password_printer::typed_text_not_utf8());
    // Unlike not_protected, which puts its own wording before the reason, this prints the message
    // whole after [ERROR].
    printer.protection_failed("no se pudo proteger la contraseña: Acceso denegado.");
    EXPECT_EQ(shown.str(),
              "[ERROR] No se protegió la contraseña: las dos contraseñas no coinciden\n"
              "[ERROR] No se protegió la contraseña: no se pudo leer la consola\n"
              "[ERROR] No se protegió la contraseña: el texto no es UTF-8\n"
              "[ERROR] no se pudo proteger la contraseña: Acceso denegado.\n");
}

}  // namespace
}  // namespace subir
