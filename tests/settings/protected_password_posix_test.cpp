// The password's sources as the settings reader meets them on Linux: the
// password file and the systemd credential (the DPAPI value of Windows is in
// protected_password_windows_test.cpp). Every refusal names its source and
// never shows the password.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "base/local_path.h"
#include "base/password_mask.h"
#include "load_settings_fixture.h"
#include "settings/protected_password.h"
#include "settings/settings_file.h"

namespace subir {
namespace {

namespace fs = std::filesystem;

const std::string password = "Pa55-secreta";

// What a refused password source says: whose it is, never the password.
void expect_no_password_in(const std::string& message)
{
    for (const char* piece : {"Pa55", "secreta", "contraseña-ñ"})
        EXPECT_EQ(message.find(piece), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
}

// FTP_PASS_FILE names a file that only its owner may read: the program
// opens it without following a link and checks what it opened.
TEST_F(LoadSettings, PasswordFileMustBeItsOwnersAlone)
{
    const auto conf = tree.write("etc/respaldo.conf",
                                 "FTP_HOST = h\nFTP_PASS_FILE = clave/ftp-pass\n");
    setenv("SUBIR_RESPALDO_CONF", conf.c_str(), 1);
    const auto secret = tree.root() / "etc/clave/ftp-pass";
    const std::string at_key = "En el archivo de configuración " + conf.string() +
                               ", línea 2, clave FTP_PASS_FILE: ";
    struct file_case {
        std::string what;
        std::function<void()> make;  // puts something at `secret`
        std::string password;        // empty: refused with `said`
        std::string said;
    };
    const auto file = [&](const std::string& bytes, fs::perms mode) {
        return [&, bytes, mode] {
            tree.write("etc/clave/ftp-pass", bytes);
            fs::permissions(secret, mode);
        };
    };
    const auto rw = fs::perms::owner_read | fs::perms::owner_write;
    const file_case cases[] = {
        {"0600", file(password + "\n", rw), password},
        {"0400, CR LF, a second line, not ASCII",
         file("contraseña-ñ €\r\nsegunda línea\r\n", fs::perms::owner_read), "contraseña-ñ €"},
        {"no line end", file(" " + password + " ", rw), " " + password + " "},
        {"0640", file(password, rw | fs::perms::group_read), "",
         "otros usuarios tienen permisos sobre el archivo (permisos 0640); déjelo solo para su "
         "dueño: chmod 600"},
        {"0604", file(password, rw | fs::perms::others_read), "", "(permisos 0604)"},
        {"0644", file(password, rw | fs::perms::group_read | fs::perms::others_read), "",
         "(permisos 0644)"},
        {"0620", file(password, rw | fs::perms::group_write), "", "(permisos 0620)"},
        {"a folder", [&] { fs::create_directories(secret); }, "",
         "el archivo no es un archivo regular"},
        {"a FIFO, which must not hold the run",
         [&] {
             fs::create_directories(secret.parent_path());
             ASSERT_EQ(mkfifo(secret.c_str(), 0600), 0);
         },
         "", "el archivo no es un archivo regular"},
        {"a link to a file that would pass",
         [&] {
             tree.write("etc/clave/real", password);
             fs::permissions(tree.root() / "etc/clave/real", rw);
             fs::create_symlink("real", secret);
         },
         "", "el archivo es un enlace simbólico; nombre el archivo mismo"},
        {"empty", file("", rw), "", "la primera línea está vacía"},
        {"first line empty", file("\r\n" + password, rw), "", "la primera línea está vacía"},
        {"missing", [] {}, "", "no se puede abrir el archivo: No such file or directory"},
        {"Windows-1252", file("contrase\xF1" "a\n", rw), "", "el texto no es UTF-8"},
        {"a NUL", file(password + std::string(1, '\0') + "x\n", rw), "",
         "la primera línea contiene un retorno de carro o un carácter nulo"},
        {"a lone CR inside", file("Pa55\rsecreta\n", rw), "",
         "la primera línea contiene un retorno de carro o un carácter nulo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hide_password("");
        fs::remove_all(tree.root() / "etc/clave");
        c.make();
        if (!c.password.empty()) {
            try {
                EXPECT_EQ(load_settings(tree.root()).FTP_PASS, c.password);
            } catch (const settings_error& error) {
                ADD_FAILURE() << error.what();
            }
            continue;
        }
        const std::string message = error_of(tree.root());
        EXPECT_TRUE(message.starts_with(at_key)) << message;
        EXPECT_NE(message.find(c.said), std::string::npos) << message;
        expect_no_password_in(message);
        EXPECT_EQ(message.find("ftp-pass"), std::string::npos) << "a value: " << message;
    }

    // Another user's file: that user could choose what is sent as the
    // password. Only root can hand a file to someone else here.
    if (geteuid() == 0) {
        fs::remove_all(tree.root() / "etc/clave");
        file(password, rw)();
        ASSERT_EQ(chown(secret.c_str(), 65534, 65534), 0);
        const std::string message = error_of(tree.root());
        EXPECT_EQ(message, at_key + "el archivo es de otro usuario; debe ser del usuario que "
                                    "ejecuta el programa o de root");
    }
}

// The credential that systemd's LoadCredential=FTP_PASS:... (or
// LoadCredentialEncrypted=) puts in $CREDENTIALS_DIRECTORY. systemd makes it
// 0400, or shows read access in the group bits when it grants the service's
// user an ACL on a root-owned file; access for others is never given.
TEST_F(LoadSettings, SystemdCredential)
{
    const auto folder = tree.root() / "credenciales";
    fs::create_directories(folder);
    setenv("CREDENTIALS_DIRECTORY", folder.c_str(), 1);
    setenv("SUBIR_RESPALDO_CONF", tree.write("respaldo.conf", "FTP_HOST = h\n").c_str(), 1);
    const auto credential = [&](const std::string& bytes, fs::perms mode) {
        fs::remove(folder / "FTP_PASS");
        tree.write("credenciales/FTP_PASS", bytes);
        fs::permissions(folder / "FTP_PASS", mode);
    };
    const auto r = fs::perms::owner_read;
    credential(password + "\n", r);
    EXPECT_EQ(load_settings(tree.root()).FTP_PASS, password);
    credential("contraseña-ñ", r | fs::perms::group_read);
    EXPECT_EQ(load_settings(tree.root()).FTP_PASS, "contraseña-ñ");

    hide_password("");
    credential(password + "\n", r | fs::perms::group_read | fs::perms::others_read);
    std::string message = error_of(tree.root());
    EXPECT_EQ(message, "La credencial de systemd FTP_PASS no sirve: otros usuarios tienen permisos "
                       "sobre el archivo (permisos 0444); déjelo solo para su dueño: chmod 600");
    credential("\n", r);
    message = error_of(tree.root());
    EXPECT_EQ(message, "La credencial de systemd FTP_PASS no sirve: la primera línea está vacía");

    // The unit's other credentials: no source of the password.
    fs::remove(folder / "FTP_PASS");
    tree.write("credenciales/OTRA", "x");
    tree.write("respaldo.conf", "FTP_HOST = h\nFTP_PASS = " + password + "\n");
    EXPECT_EQ(load_settings(tree.root()).FTP_PASS, password);
}

// Two sources at once are one error naming both; the same key in the
// environment and the file is not (the environment wins, as it always
// did), and a blanked FTP_PASS is no source.
TEST_F(LoadSettings, TwoPasswordSourcesAreRefusedNamingBoth)
{
    const auto rw = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(tree.write("ftp-pass", "del-archivo\n"), rw);
    fs::create_directories(tree.root() / "credenciales");
    fs::permissions(tree.write("credenciales/FTP_PASS", "de-systemd\n"), fs::perms::owner_read);
    const auto conf = tree.root() / "respaldo.conf";
    const std::string in_file = " del archivo de configuración " + conf.string() + ", línea ";
    struct pair_case {
        std::string file;  // after FTP_HOST
        bool environment;  // FTP_PASS in the environment
        bool credential;
        std::string first;
        std::string second;
    };
    const pair_case cases[] = {
        {"FTP_PASS = " + password + "\nFTP_PASS_FILE = ftp-pass\n", false, false,
         "la clave FTP_PASS" + in_file + "2", "la clave FTP_PASS_FILE" + in_file + "3"},
        {"FTP_PASS_FILE = ftp-pass\n", true, false, "la variable de entorno FTP_PASS",
         "la clave FTP_PASS_FILE" + in_file + "2"},
        {"", true, true, "la variable de entorno FTP_PASS", "la credencial de systemd FTP_PASS"},
        {"FTP_PASS = " + password + "\n", false, true, "la clave FTP_PASS" + in_file + "2",
         "la credencial de systemd FTP_PASS"},
        {"FTP_PASS_FILE = ftp-pass\n", false, true, "la credencial de systemd FTP_PASS",
         "la clave FTP_PASS_FILE" + in_file + "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        hide_password("");
        tree.write("respaldo.conf", "FTP_HOST = h\n" + c.file);
        setenv("SUBIR_RESPALDO_CONF", conf.c_str(), 1);
        if (c.environment)
            setenv("FTP_PASS", password.c_str(), 1);
        else
            unsetenv("FTP_PASS");
        if (c.credential)
            setenv("CREDENTIALS_DIRECTORY", (tree.root() / "credenciales").c_str(), 1);
        else
            unsetenv("CREDENTIALS_DIRECTORY");
        const std::string message = error_of(tree.root());
        EXPECT_EQ(message, "La contraseña tiene dos orígenes, " + c.first + " y " + c.second +
                               ": deje solo uno de los dos");
        expect_no_password_in(message);
        for (const char* value : {"del-archivo", "de-systemd", "ftp-pass"})
            EXPECT_EQ(message.find(value), std::string::npos) << message;
    }

    unsetenv("CREDENTIALS_DIRECTORY");
    unsetenv("FTP_PASS");
    tree.write("respaldo.conf", "FTP_HOST = h\nFTP_PASS =\nFTP_PASS_FILE = ftp-pass\n");
    EXPECT_EQ(load_settings(tree.root()).FTP_PASS, "del-archivo");
}

}  // namespace
}  // namespace subir
