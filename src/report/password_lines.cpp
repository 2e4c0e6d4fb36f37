/*
 * Words the exchange in which a password is typed and turned into a settings line. Unfinished
 * lines go out through `write`, whole ones through `line`, and the last three functions print
 * nothing: they return a reason to hand to `not_protected`.
 */
#include "report/password_lines.h"

namespace subir {

void password_printer::ask_password()
{
    console_.write("Contrase\u00f1a del usuario FTP (no se muestra al escribirla): ");
}

void password_printer::ask_again() { console_.write("Rep\u00edtala: "); }

void password_printer::typed_line_ended() { console_.write("\n"); }

void password_printer::not_protected(std::string_view reason)
{
    console_.line("[ERROR] No se protegi\u00f3 la contrase\u00f1a: " + std::string(reason));
}

void password_printer::protection_failed(std::string_view reason)
{
    console_.line("[ERROR] " + std::string(reason));
}

void password_printer::protected_setting(std::string_view value)
{
    // The setting stands on a line of its own with no mark before it, so it can be copied whole.
    console_.line("FTP_PASS_DPAPI = " + std::string(value));
    console_.line("[OK] Copie la l\u00ednea anterior en subir-respaldo.conf en lugar de la l\u00ednea "
                  "FTP_PASS (b\u00f3rrela). Solo este equipo puede descifrarla.");
}

std::string password_printer::console_unreadable() { return "no se pudo leer la consola"; }

std::string password_printer::typed_text_not_utf8() { return "el texto no es UTF-8"; }

std::string password_printer::passwords_differ()
{
    return "las dos contrase\u00f1as no coinciden";
}

}  // namespace subir
