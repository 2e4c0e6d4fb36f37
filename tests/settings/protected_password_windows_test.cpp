// The password's source as the settings reader meets it on Windows: the
// DPAPI value (the password file and the systemd credential of Linux are in
// protected_password_posix_test.cpp). Every refusal names its source and
// never shows the password.
#include <gtest/gtest.h>

#include <string>

#include "base/local_path.h"
#include "base/password_mask.h"
#include "load_settings_fixture.h"
#include "settings/protected_password.h"
#include "settings/settings_file.h"

namespace subir {
namespace {

const std::string password = "Pa55-secreta";

// What a refused password source says: whose it is, never the password.
void expect_no_password_in(const std::string& message)
{
    for (const char* piece : {"Pa55", "secreta", "contraseña-ñ"})
        EXPECT_EQ(message.find(piece), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
}

// FTP_PASS_DPAPI: the line that protect_password's value makes, put in a
// settings file, gives the same password back. Wine keeps a key of its own
// for CryptProtectData: this shows the round trip and the refusals, not
// that another computer cannot read the value, nor the machine scope.
TEST_F(LoadSettings, DpapiProtectedPasswordRoundTrip)
{
    const auto conf = tree.root() / "subir-respaldo.conf";
    // A value's length does not tell the password's.
    EXPECT_EQ(protect_password("x").size(), protect_password(std::string(127, 'y')).size());
    for (const std::string& typed : {password, std::string("contraseña-ñ €𝄞 con blancos "),
                                     std::string("#=\"x\""), std::string(128, 'z')}) {
        SCOPED_TRACE(typed);
        const std::string value = protect_password(typed);
        EXPECT_EQ(value.find(typed), std::string::npos);
        EXPECT_EQ(value.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        tree.write("subir-respaldo.conf",
                   "\xEF\xBB\xBF" "FTP_HOST = h\r\nFTP_PASS =\r\nFTP_PASS_DPAPI = " + value + "\r\n");
        hide_password("");
        try {
            EXPECT_EQ(load_settings(tree.root()).FTP_PASS, typed);
        } catch (const settings_error& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST_F(LoadSettings, DpapiValueDamagedOrDoubledIsRefused)
{
    const std::string value = protect_password(password);
    const auto conf = tree.root() / "subir-respaldo.conf";
    const std::string at_key = "En el archivo de configuración " + utf8_from_path(conf) +
                               ", línea 2, clave FTP_PASS_DPAPI: ";
    const std::string again =
        "; vuelva a generarlo en este equipo con subir-respaldo.exe --proteger-contrasena";
    std::string tampered = value;
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    struct damaged_case {
        std::string what;
        std::string value;
        std::string said;
    };
    const damaged_case cases[] = {
        {"one character changed", tampered, "no se pudo descifrar el valor"},
        {"its last group of four cut off", value.substr(0, value.size() - 4),
         "no se pudo descifrar el valor"},
        {"its last character cut off", value.substr(0, value.size() - 1),
         "el valor no es texto base64 válido (¿se copió incompleto?)"},
        {"the password itself", password, "el valor no es texto base64 válido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hide_password("");
        tree.write("subir-respaldo.conf", "FTP_HOST = h\r\nFTP_PASS_DPAPI = " + c.value + "\r\n");
        const std::string message = error_of(tree.root());
        EXPECT_TRUE(message.starts_with(at_key + c.said)) << message;
        EXPECT_TRUE(message.ends_with(again)) << message;
        EXPECT_EQ(message.find(value.substr(0, 12)), std::string::npos) << message;
        expect_no_password_in(message);
    }

    hide_password("");
    tree.write("subir-respaldo.conf",
               "FTP_HOST = h\r\nFTP_PASS = " + password + "\r\nFTP_PASS_DPAPI = " + value + "\r\n");
    const std::string in_file = " del archivo de configuración " + utf8_from_path(conf) + ", línea ";
    EXPECT_EQ(error_of(tree.root()), "La contraseña tiene dos orígenes, la clave FTP_PASS" +
                                         in_file + "2 y la clave FTP_PASS_DPAPI" + in_file +
                                         "3: deje solo uno de los dos");
    tree.write("subir-respaldo.conf", "FTP_HOST = h\r\nFTP_PASS_DPAPI = " + value + "\r\n");
    setenv("FTP_PASS", "otra", 1);
    EXPECT_EQ(error_of(tree.root()), "La contraseña tiene dos orígenes, la variable de entorno "
                                     "FTP_PASS y la clave FTP_PASS_DPAPI" + in_file +
                                         "2: deje solo uno de los dos");
}

}  // namespace
}  // namespace subir
