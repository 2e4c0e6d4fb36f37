// The settings that name things on this machine: CA_FILE must hold
// certificates, and LOCAL_FOLDER must be a folder whose files may be
// uploaded and then removed. Each row is refused with one line that says
// why, or accepted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/local_path.h"
#include "fake_ftps_server.h"
#include "local_tree.h"
#include "settings/settings_file.h"
#include "settings/usable_settings.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using testing::local_tree;

// The refusal's text, or "" when the settings pass.
std::string refusal(const ftp_config& config, const std::vector<needed_file>& needed = {})
{
    try {
        check_usable_settings(config, needed);
    } catch (const settings_error& refused) {
        EXPECT_EQ(std::string(refused.what()).find('\n'), std::string::npos) << refused.what();
        return refused.what();
    }
    return "";
}

std::string utf8(const fs::path& path) { return utf8_from_path(path); }

// The sample copied beside the program and not filled in: refused before
// anything is sent, the keys that still hold the sample's values named.
TEST(UsableSettings, TheSampleAsShippedIsRefusedNamingTheKeysLeftAsTheyWere)
{
    std::ifstream source(SUBIR_SAMPLE_SETTINGS, std::ios::binary);
    const std::string sample{std::istreambuf_iterator<char>(source), {}};
    ASSERT_FALSE(sample.empty());
    local_tree tree;
    tree.write("Actual/a.txt");
    const struct {
        const char* name;
        const char* host;      // none: the sample's
        const char* password;  // none: the sample's
        const char* refused;
    } cases[] = {
        {"as shipped", nullptr, nullptr,
         "Configuraci\u00f3n sin rellenar: escriba en FTP_HOST el nombre de su servidor y en "
         "FTP_PASS su contrase\u00f1a (a\u00fan tienen los valores del ejemplo)"},
        {"the server's name left", nullptr, "otra",
         "Configuraci\u00f3n sin rellenar: escriba en FTP_HOST el nombre de su servidor "
         "(a\u00fan tiene el valor del ejemplo)"},
        {"the password left", "ftp.oficina.es", nullptr,
         "Configuraci\u00f3n sin rellenar: escriba en FTP_PASS su contrase\u00f1a (a\u00fan "
         "tiene el valor del ejemplo)"},
        {"both filled in", "ftp.oficina.es", "otra", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ftp_config config;
        const password_keys keys = apply_settings_text(config, sample, "ejemplo.conf");
        ASSERT_NE(keys.FTP_PASS_line, 0);
        ASSERT_EQ(config.FTP_HOST, sample_host);
        ASSERT_EQ(config.FTP_PASS, sample_password);
        if (c.host != nullptr)
            config.FTP_HOST = c.host;
        if (c.password != nullptr)
            config.FTP_PASS = c.password;
        config.LOCAL_FOLDER = utf8(tree.root() / "Actual");
        config.CA_FILE.reset();

        EXPECT_EQ(refusal(config), c.refused);
    }
}

TEST(UsableSettings, CaFileMustHoldACertificate)
{
    local_tree tree;
    tree.write("data/keep.txt");
    const fs::path pem = testing::certs_dir() / "ca.pem";
    std::ifstream source(pem, std::ios::binary);
    const std::string pem_text{std::istreambuf_iterator<char>(source), {}};
    // The opening bytes of a DER certificate: binary, not PEM.
    tree.write("der.cer", std::string("\x30\x82\x03\x0b\x30\x82\x01\xf3", 8));
    tree.write("vacio.pem", "");
    tree.write("clave.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    tree.write("dos.pem", "# anchors\n" + pem_text + pem_text);
    // CA_FILE is read up to 4 MiB: at the cap a bundle as usual, one byte
    // past it refused. Text before a PEM block is passed over.
    const std::size_t anchor_cap = 4 * 1024 * 1024;
    const auto padded = [&](std::size_t size) {
        return std::string(size - pem_text.size() - 1, '#') + "\n" + pem_text;
    };
    tree.write("al-limite.pem", padded(anchor_cap));
    tree.write("pasado.pem", padded(anchor_cap + 1));
    fs::create_directories(tree.root() / "carpeta.pem");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((tree.root() / "fifo.pem").c_str(), 0600), 0);
#endif

    const struct {
        const char* name;
        fs::path file;
        std::string reason;  // "" accepted
    } rows[] = {
        {"the test CA", pem, ""},
        {"two anchors with text before them", tree.root() / "dos.pem", ""},
        {"at the size cap", tree.root() / "al-limite.pem", ""},
        {"one byte past the size cap", tree.root() / "pasado.pem",
         "el archivo es demasiado grande (más de 4096 KiB)"},
        {"missing", tree.root() / "falta.pem", testing::missing_file_message()},
        {"a folder", tree.root() / "carpeta.pem", "no es un archivo regular (es una carpeta)"},
        {"DER", tree.root() / "der.cer", "no contiene ningún certificado en formato PEM"},
        {"empty", tree.root() / "vacio.pem", "no contiene ningún certificado"},
        {"a key, not a certificate", tree.root() / "clave.pem", "no contiene ningún certificado"},
#ifndef _WIN32
        // A FIFO with no writer: refused at once, never waited on.
        {"a FIFO", tree.root() / "fifo.pem",
         "no es un archivo regular (es una tubería con nombre, FIFO)"},
#endif
    };
    for (const auto& row : rows) {
        ftp_config config;
        config.LOCAL_FOLDER = utf8(tree.root() / "data");
        config.CA_FILE = row.file;
        const std::string text = refusal(config);
        if (row.reason.empty()) {
            EXPECT_EQ(text, "") << row.name;
        } else {
            EXPECT_EQ(text.rfind("CA_FILE " + utf8(row.file) + " no sirve: ", 0), 0u)
                << row.name << ": " << text;
            EXPECT_NE(text.find(row.reason), std::string::npos) << row.name << ": " << text;
        }
    }
}

TEST(UsableSettings, LocalFolderThatCannotBeTheWrongOne)
{
    local_tree tree;
    tree.write("data/sub/copia.bak");
    tree.write("programa/subir-respaldo.exe");
    tree.write("conf/subir-respaldo.conf");
    tree.write("anclas/ca.pem");
    tree.write("clave-ftp/clave");
    tree.write("con-log/copias/a.bak");
    std::error_code no_links;
    fs::create_directory_symlink(tree.root() / "programa", tree.root() / "enlace", no_links);

    const fs::path root = tree.root();
    const std::vector<needed_file> needed = {
        {"el archivo de configuración", root / "conf/subir-respaldo.conf"},
        {"el programa", root / "programa/subir-respaldo.exe"},
        {"CA_FILE", root / "anclas/ca.pem"},
        {"el archivo de la contraseña", root / "clave-ftp/clave"},
        // A log not yet made, in a folder not yet made: it would be.
        {"LOG_FILE", root / "con-log/registros/nuevo/subir.log"},
    };
#ifdef _WIN32
    const fs::path windows = [] {
        const char* folder = std::getenv("SystemRoot");
        return fs::path(folder != nullptr ? folder : "C:\\windows");
    }();
    const fs::path profile = std::getenv("USERPROFILE") ? fs::path(std::getenv("USERPROFILE"))
                                                         : fs::path("C:\\users\\nadie");
    const fs::path program_files = std::getenv("ProgramFiles")
                                       ? fs::path(std::getenv("ProgramFiles"))
                                       : fs::path("C:\\Program Files");
#endif

    const std::string system = "es una carpeta del sistema";
    // A top folder may be a file system of its own (a tmpfs /tmp): either
    // reason is right.
    const std::string top = "no sirve como carpeta de respaldos: es ";
    const std::string home = "es la carpeta personal de un usuario";
    const struct {
        const char* name;
        std::string folder;
        std::string reason;  // "" accepted
    } rows[] = {
        {"a folder of backups beside the program's", utf8(root / "data"), ""},
        {"a sub-folder of it", utf8(root / "data/sub"), ""},
        {"missing: the run says so itself", utf8(root / "falta"), ""},
        {"relative", ".", "no es una ruta completa"},
        {"relative with a name", "Respaldo/Actual", "no es una ruta completa"},
        {"the program's folder", utf8(root / "programa"), "contiene el programa"},
        {"the program's folder through a link", utf8(root / "enlace"),
         no_links ? "" : "contiene el programa"},
        {"the program's folder spelt with ..", utf8(root / "data/../programa/."),
         "contiene el programa"},
        {"a folder above all of them", utf8(root), "contiene el archivo de configuración"},
        {"the folder of the settings and the CA file", utf8(root / "conf"),
         "contiene el archivo de configuración"},
        {"the CA file's folder", utf8(root / "anclas"), "contiene CA_FILE"},
        {"the password file's folder", utf8(root / "clave-ftp"),
         "contiene el archivo de la contraseña"},
        {"where the log would be made", utf8(root / "con-log"), "contiene LOG_FILE"},
#ifdef _WIN32
        // The built-in value is where the backups are on the Windows side.
        {"a drive root", "C:\\", "es la raíz de una unidad"},
        {"the Windows folder", utf8(windows), "es la carpeta de Windows"},
        {"inside the Windows folder", utf8(windows / "system32"), "es la carpeta de Windows"},
        {"Program Files", utf8(program_files), system},
        {"a user's profile", utf8(profile), home},
        {"the profiles' folder", utf8(profile.parent_path()), system},
        {"a drive-relative path", "C:Respaldo", "no es una ruta completa"},
        // A share's path is complete; its root is refused as a drive's,
        // and so is all that Windows shares of itself.
        {"a folder of a share", "\\\\servidor\\respaldos\\noche", ""},
        {"a folder of a share, with /", "//servidor/respaldos/noche", ""},
        {"a share's root", "\\\\servidor\\respaldos", "es la raíz de una carpeta compartida"},
        {"a share's root with its \\", "\\\\servidor\\respaldos\\",
         "es la raíz de una carpeta compartida"},
        {"a drive's administrative share", "\\\\pc\\c$\\Respaldo", "administrativo"},
        {"the Windows folder's share", "\\\\pc\\ADMIN$\\Temp", "administrativo"},
        {"a hidden share of the user's own", "\\\\pc\\respaldos$\\noche", ""},
        {"a server alone", "\\\\servidor", "no es una ruta completa"},
        {"a device path", "\\\\.\\C:\\Respaldo", "no es una ruta completa"},
#else
        {"the built-in value, a Windows path", "C:/Sistema BRAX/Respaldo/Actual",
         "no es una ruta completa"},
        {"the root", "/", "es la raíz de un sistema de archivos"},
        {"/etc", "/etc", system},
        {"/usr", "/usr", top},
        {"/home", "/home", top},
        {"/tmp spelt with ..", "/usr/../tmp/", top},
        {"/var", "/var", top},
        {"/proc, another file system's root", "/proc", top},
        {"a sub-folder of /var", "/var/tmp", ""},
        {"the running user's home", utf8(root / "casa"), home},
#endif
    };
#ifndef _WIN32
    fs::create_directories(root / "casa");
    const char* saved_home = std::getenv("HOME");
    const std::string old_home = saved_home != nullptr ? saved_home : "";
    setenv("HOME", (root / "casa").c_str(), 1);
#endif
    for (const auto& row : rows) {
        ftp_config config;
        config.LOCAL_FOLDER = row.folder;
        const std::string text = refusal(config, needed);
        if (row.reason.empty()) {
            EXPECT_EQ(text, "") << row.name;
            continue;
        }
        EXPECT_EQ(text.rfind("LOCAL_FOLDER " + row.folder + " no ", 0), 0u)
            << row.name << ": " << text;
        EXPECT_NE(text.find(row.reason), std::string::npos) << row.name << ": " << text;
    }
#ifndef _WIN32
    if (saved_home != nullptr)
        setenv("HOME", old_home.c_str(), 1);
    else
        unsetenv("HOME");
#endif
}

}  // namespace
}  // namespace subir
