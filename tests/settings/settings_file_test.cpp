// The settings record: the file's syntax, the environment, and the errors,
// none of which may show the password.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/local_path.h"
#include "load_settings_fixture.h"
#include "local_tree.h"
#include "settings/settings_file.h"

namespace subir {
namespace {

namespace fs = std::filesystem;

const std::string password = "Pa55-secreta";

ftp_config parse(const std::string& text)
{
    ftp_config config;
    apply_settings_text(config, text, "/etc/subir-respaldo.conf");
    return config;
}

TEST(SettingsText, BuiltInValuesWhenTheFileSetsNothing)
{
    const ftp_config config = parse("# nada\n\n   \n");
    EXPECT_EQ(config.FTP_HOST, "");
    EXPECT_EQ(config.FTP_PORT, 21);
    EXPECT_EQ(config.FTP_USER, "ftpbrax");
    EXPECT_EQ(config.FTP_PASS, "");
    EXPECT_EQ(config.LOCAL_FOLDER, "C:/Sistema BRAX/Respaldo/Actual");
    EXPECT_EQ(config.REMOTE_FOLDER, "/ftpbrax");
    EXPECT_EQ(config.AUTO_DELETE, true);
    EXPECT_FALSE(config.CA_FILE);
    EXPECT_FALSE(config.LOG_FILE);
    EXPECT_FALSE(config.EXIT_STATUS_BY_VERDICT);
}

TEST(SettingsText, EveryKeyTrimmedQuotedAndAWindowsFile)
{
    const ftp_config config = parse(
        "\xEF\xBB\xBF# guardado con el Bloc de notas\r\n"
        "FTP_HOST = respaldo.example.net\r\n"
        "  FTP_PORT=2121  \r\n"
        "FTP_USER = usuario\r\n"
        "FTP_PASS = \"  a#b \"c\"  \"\r\n"
        "\tLOCAL_FOLDER = D:/Copias de seguridad/Año 2026\r\n"
        "REMOTE_FOLDER =\r\n"
        "AUTO_DELETE = No\r\n"
        "CA_FILE = /etc/ssl/ca-respaldo.pem");
    EXPECT_EQ(config.FTP_HOST, "respaldo.example.net");
    EXPECT_EQ(config.FTP_PORT, 2121);
    EXPECT_EQ(config.FTP_USER, "usuario");
    EXPECT_EQ(config.FTP_PASS, "  a#b \"c\"  ");
    EXPECT_EQ(config.LOCAL_FOLDER, "D:/Copias de seguridad/Año 2026");
    EXPECT_EQ(config.REMOTE_FOLDER, "");
    EXPECT_EQ(config.AUTO_DELETE, false);
    EXPECT_EQ(config.CA_FILE, fs::path("/etc/ssl/ca-respaldo.pem"));
}

TEST(SettingsText, TruthValuesInAnyLetterCase)
{
    for (const char* yes : {"true", "TRUE", "sí", "SÍ", "Si", "yes", "1", "on", "On"})
        EXPECT_EQ(parse(std::string("AUTO_DELETE = ") + yes).AUTO_DELETE, true) << yes;
    for (const char* no : {"false", "False", "no", "NO", "0", "off", "OFF"})
        EXPECT_EQ(parse(std::string("AUTO_DELETE = ") + no).AUTO_DELETE, false) << no;
    EXPECT_TRUE(parse("EXIT_STATUS_BY_VERDICT = Sí").EXIT_STATUS_BY_VERDICT);
    EXPECT_FALSE(parse("EXIT_STATUS_BY_VERDICT = no").EXIT_STATUS_BY_VERDICT);
}

TEST(SettingsText, FaultyLinesNameFileLineAndKeyButNeverThePassword)
{
    struct bad_case {
        std::string text;
        std::vector<std::string> said;  // every one of these is in the message
    };
    // The reader's own texts, without the mask behind them.
    hide_password("");
    const std::string pass_line = "FTP_PASS = " + password + "\n";
    const bad_case cases[] = {
        {pass_line + "FTP_HOST respaldo", {"línea 2", "falta \"=\""}},
        {"FTP_PASS " + password, {"línea 1", "falta \"=\""}},
        // A mistyped key is named, with the known key it most likely meant;
        // a name far from every key gets no guess.
        {pass_line + "FTP_PUERTO = 21",
         {"línea 2", "clave desconocida FTP_PUERTO; ¿quería decir FTP_PORT? (las claves"}},
        {"local_folder = D:/x", {"clave desconocida local_folder; ¿quería decir LOCAL_FOLDER?"}},
        {"COLOR = azul", {"línea 1", "clave desconocida COLOR (las claves válidas son FTP_HOST"}},
        {password + " = x", {"línea 1", "clave"}},
        {"FTP_PASS: " + password + " = x", {"línea 1", "clave"}},
        {"= " + password, {"línea 1", "clave"}},
        {pass_line + "FTP_PORT = 0", {"línea 2", "FTP_PORT", "1 y 65535"}},
        {pass_line + "FTP_PORT = 65536", {"línea 2", "FTP_PORT"}},
        {pass_line + "FTP_PORT = 21a", {"línea 2", "FTP_PORT"}},
        {pass_line + "FTP_PORT =", {"línea 2", "FTP_PORT"}},
        // The password pasted where another value belongs.
        {"FTP_PORT = " + password, {"línea 1", "FTP_PORT", "puerto"}},
        {"AUTO_DELETE = " + password + "\n" + pass_line, {"línea 1", "AUTO_DELETE"}},
        {pass_line + "AUTO_DELETE = quizá", {"línea 2", "AUTO_DELETE"}},
        {pass_line + "AUTO_DELETE =", {"línea 2", "AUTO_DELETE"}},
        {pass_line + "EXIT_STATUS_BY_VERDICT = a veces", {"línea 2", "EXIT_STATUS_BY_VERDICT"}},
        {"FTP_PASS = \"" + password, {"línea 1", "FTP_PASS", "comilla"}},
        {pass_line + pass_line, {"línea 2", "FTP_PASS", "más de una vez"}},
        {"FTP_PASS = " + password + "\rFTP_HOST = x", {"línea 1", "FTP_PASS"}},
#ifdef _WIN32
        {"FTP_PASS_FILE = /etc/" + password, {"línea 1", "FTP_PASS_FILE", "solo sirve en Linux"}},
#else
        {"FTP_PASS_DPAPI = " + password, {"línea 1", "FTP_PASS_DPAPI", "solo sirve en Windows"}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const settings_error& error) {
            const std::string message = error.what();
            // The printer adds "[ERROR] "; the text starts with the place.
            EXPECT_TRUE(message.starts_with("En el archivo de configuración ")) << message;
            EXPECT_NE(message.find("/etc/subir-respaldo.conf"), std::string::npos) << message;
            for (const auto& part : c.said)
                EXPECT_NE(message.find(part), std::string::npos) << message;
            // Not even a piece of a value: "quizá", "Pa55", "secreta", "azul".
            for (const char* piece : {"Pa55", "secreta", "quiz", "21a", "azul", "D:/x"})
                EXPECT_EQ(message.find(piece), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
        }
    }
}

// A settings line being reported is one of the places the password can
// come back: an unknown key that holds the password, or a telling piece of
// it, is not named; the line still is.
TEST(SettingsText, AnUnknownKeyThatHoldsThePasswordIsNotShown)
{
    hide_password("");
    for (const char* key : {"Tienda_2024", "XTienda", "FTP_PAS2024"}) {
        SCOPED_TRACE(key);
        try {
            parse(std::string("# nada\nFTP_PASS = Tienda_2024\n") + key + " = x\n");
            ADD_FAILURE() << "accepted";
        } catch (const settings_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("línea 3: clave desconocida (no se muestra: contiene parte "
                                   "de la contraseña)"),
                      std::string::npos)
                << message;
            EXPECT_EQ(message.find(key), std::string::npos) << message;
        }
    }
}

TEST_F(LoadSettings, FileBesideTheExecutableAndRelativePathsFromItsFolder)
{
    tree.write("subir-respaldo.conf", "FTP_HOST = respaldo.example.net\nFTP_PASS = " + password +
                                          "\nCA_FILE = ca.pem\nLOG_FILE = registro/subir.log\n");
    const ftp_config config = load_settings(tree.root());
    EXPECT_EQ(config.FTP_HOST, "respaldo.example.net");
    EXPECT_EQ(config.FTP_PASS, password);
    EXPECT_EQ(config.CA_FILE, tree.root() / "ca.pem");
    EXPECT_EQ(config.LOG_FILE, tree.root() / "registro/subir.log");
}

TEST_F(LoadSettings, EnvironmentWinsOverTheFileForHostAndPassword)
{
    const auto file = tree.write("otro/config.txt", "FTP_HOST = del-archivo\nFTP_PASS = x\n");
    setenv("SUBIR_RESPALDO_CONF", file.c_str(), 1);
    setenv("FTP_HOST", "del-entorno", 1);
    setenv("FTP_PASS", password.c_str(), 1);
    const ftp_config config = load_settings(tree.root() / "no-se-usa");
    EXPECT_EQ(config.FTP_HOST, "del-entorno");
    EXPECT_EQ(config.FTP_PASS, password);
}

TEST_F(LoadSettings, HostAndPasswordFromTheEnvironmentAloneWithoutAFile)
{
    setenv("FTP_HOST", "h", 1);
    setenv("FTP_PASS", password.c_str(), 1);
    const ftp_config config = load_settings(tree.root());
    EXPECT_EQ(config.FTP_HOST, "h");
    EXPECT_EQ(config.FTP_PASS, password);
}

TEST_F(LoadSettings, MissingOrUnreadableSettings)
{
    // Nothing anywhere: the file is said to be missing, where it was looked
    // for, rather than a key in it.
    const std::string none = error_of(tree.root());
    EXPECT_TRUE(none.starts_with("No se encuentra el archivo de configuración " +
                                 (tree.root() / "subir-respaldo.conf").string() +
                                 " (se busca en la carpeta del programa)"))
        << none;
    EXPECT_EQ(none.find("Falta FTP_HOST"), std::string::npos) << none;

    // The host alone in the environment still needs the file for the rest.
    setenv("FTP_HOST", "h", 1);
    EXPECT_TRUE(error_of(tree.root()).starts_with("No se encuentra el archivo"));
    // A file without the password names the key that is missing.
    setenv("SUBIR_RESPALDO_CONF", tree.write("sin-clave.conf", "FTP_USER = u\n").c_str(), 1);
    const std::string no_password = error_of(tree.root());
    EXPECT_NE(no_password.find("Falta FTP_PASS"), std::string::npos) << no_password;

    // A password key pasted after a "#" is where the password went, when
    // it is its only source; the sample's own illustration is not.
#ifdef _WIN32
    const std::string other_key = "FTP_PASS_DPAPI";
#else
    const std::string other_key = "FTP_PASS_FILE";
#endif
    const std::string file = (tree.root() / "comentada.conf").string();
    const std::pair<std::string, std::string> commented[] = {
        {"FTP_USER = u\n#  " + other_key + " = AQAAANCMnd8BFdERjHoAwE\n",
         "Falta FTP_PASS: quite el # del principio de la l\u00ednea 2 del archivo de "
         "configuraci\u00f3n " + file + ", que deja " + other_key + " como comentario"},
        {"#FTP_PASS=otra\nFTP_PASS =\n",
         "Falta FTP_PASS: quite el # del principio de la l\u00ednea 1 del archivo de "
         "configuraci\u00f3n " + file + ", que deja FTP_PASS como comentario"},
        {"#   FTP_PASS_DPAPI = AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA...\n# FTP_PASS =\n",
         "Falta FTP_PASS: def\u00ednalo"},
    };
    for (const auto& [text, refused] : commented) {
        SCOPED_TRACE(text);
        setenv("SUBIR_RESPALDO_CONF", tree.write("comentada.conf", text).c_str(), 1);
        const std::string error = error_of(tree.root());
        EXPECT_TRUE(error.starts_with(refused)) << error;
    }
    unsetenv("SUBIR_RESPALDO_CONF");

    // A file named by the environment must be there.
    setenv("FTP_PASS", password.c_str(), 1);
    const auto named = tree.root() / "falta.conf";
    setenv("SUBIR_RESPALDO_CONF", named.c_str(), 1);
    const std::string missing = error_of(tree.root());
    EXPECT_NE(missing.find("No se puede leer el archivo de configuración " + named.string()),
              std::string::npos) << missing;
    EXPECT_NE(missing.find(testing::missing_file_message()), std::string::npos) << missing;

    // A file that is there but cannot be read, even where it is not named.
    unsetenv("SUBIR_RESPALDO_CONF");
    fs::create_directory(tree.root() / "subir-respaldo.conf");
    const std::string folder = error_of(tree.root());
    EXPECT_NE(folder.find("No se puede leer"), std::string::npos) << folder;

    // A password that would end its command early.
    setenv("SUBIR_RESPALDO_CONF", tree.write("ok.conf", "").c_str(), 1);
    setenv("FTP_PASS", (password + "\nDELE x").c_str(), 1);
    const std::string broken = error_of(tree.root());
    EXPECT_NE(broken.find("FTP_PASS contiene un salto de línea"), std::string::npos) << broken;
    EXPECT_EQ(broken.find(password), std::string::npos);
}

// A settings file is read up to 1 MiB, far more than any holds: a wrong
// name (a disk image, a log) must not fill the memory. At the cap it is
// read as usual; one byte past it, refused as too large.
TEST_F(LoadSettings, ASettingsFileIsReadUpToItsCap)
{
    const std::string keys = "FTP_HOST = h\nFTP_PASS = " + password + "\n";
    const std::size_t cap = 1024 * 1024;
    const struct {
        std::size_t size;
        std::string error;  // "(accepted)", or the refusal
    } rows[] = {
        {cap, "(accepted)"},
        {cap + 1, "No se puede leer el archivo de configuración " +
                      (tree.root() / "subir-respaldo.conf").string() +
                      ": el archivo es demasiado grande (más de 1024 KiB)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        // The keys, then one long comment to the size.
        tree.write("subir-respaldo.conf",
                   keys + "#" + std::string(row.size - keys.size() - 2, 'x') + "\n");
        ASSERT_EQ(fs::file_size(tree.root() / "subir-respaldo.conf"), row.size);
        EXPECT_EQ(error_of(tree.root()), row.error);
    }
}

// `text` as Notepad saves it as "Unicode": UTF-16 with a BOM, LE or BE.
std::string utf16(std::u16string_view text, bool big_endian)
{
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The bytes of a settings file as an editor saves them, read from disk as
// the program reads them: the password the file holds, or the one line of
// its refusal. A file that is not UTF-8 (nor UTF-16 with a BOM) is refused
// whole, whatever line the bytes are on, and nothing of it is shown.
TEST_F(LoadSettings, SettingsFilesAsEditorsSaveThem)
{
    const std::string utf8_text = "# Configuración\r\nFTP_HOST = respaldo.example.net\r\n"
                                  "FTP_PASS = contraseña€𝄞\r\n";
    const std::u16string utf16_text = u"# Configuración\r\nFTP_HOST = respaldo.example.net\r\n"
                                      u"FTP_PASS = contraseña€𝄞\r\n";
    const std::string host = "FTP_HOST = respaldo.example.net\r\n";
    // A lone surrogate: half of the pair of "𝄞".
    const std::u16string lone = u"FTP_HOST = h\r\nFTP_PASS = a" + std::u16string(1, 0xD834) + u"b";
    struct editor_case {
        std::string what;
        std::string bytes;
        std::string password;  // empty: refused on `line`
        int line = 0;
    };
    const editor_case cases[] = {
        {"UTF-8, LF", "FTP_HOST = h\nFTP_PASS = contraseña€𝄞\n", "contraseña€𝄞"},
        {"UTF-8 with BOM, CR LF", "\xEF\xBB\xBF" + utf8_text, "contraseña€𝄞"},
        {"UTF-8 with BOM, CR LF, last line without its end",
         "\xEF\xBB\xBF" + host + "FTP_PASS = \"contraseña€𝄞 \"", "contraseña€𝄞 "},
        {"UTF-16 LE with BOM", utf16(utf16_text, false), "contraseña€𝄞"},
        {"UTF-16 BE with BOM", utf16(utf16_text, true), "contraseña€𝄞"},
        {"UTF-16 LE, last line without its end",
         utf16(u"FTP_HOST = h\r\nFTP_PASS = contraseña€𝄞", false), "contraseña€𝄞"},
        {"# in a password", host + "FTP_PASS = #abc#123 # no es comentario\r\n",
         "#abc#123 # no es comentario"},
        {"# in a password, UTF-16", utf16(u"FTP_HOST = h\r\nFTP_PASS = ñ#1\r\n", true), "ñ#1"},
        {"UTF-16 LE, odd byte count", utf16(u"FTP_HOST = h\r\nFTP_PASS = ab", false) + "c", "", 2},
        {"UTF-16 BE, odd byte count after a line end",
         utf16(u"FTP_HOST = h\r\nFTP_PASS = ab\r\n", true) + "c", "", 3},
        {"UTF-16 LE, lone surrogate", utf16(lone, false), "", 2},
        {"UTF-16 BE, low surrogate first",
         utf16(u"FTP_PASS = " + std::u16string(1, 0xDD1E), true), "", 1},
        {"UTF-16 LE without BOM", utf16(utf16_text, false).substr(2), "", 1},
        {"Windows-1252 in a value", host + "FTP_PASS = contrase\xF1""a\r\n", "", 2},
        {"Windows-1252 in a comment", "# Configuraci\xF3n\r\n" + host + "FTP_PASS = x\r\n", "", 1},
        {"Windows-1252 in a key", host + "CONTRASE\xD1""A = x\r\nFTP_PASS = x\r\n", "", 2},
        // After a line that is wrong in itself: the encoding is told first.
        {"Windows-1252 in a path, after a faulty line",
         "FTP_HOST h\r\nFTP_PASS = x\r\nLOCAL_FOLDER = C:\\A\xF1o\r\n", "", 3},
        {"Windows-1252 after a UTF-8 BOM",
         "\xEF\xBB\xBF" + host + "FTP_USER = Mu\xF1oz\r\n", "", 2},
    };
    const auto file = tree.root() / "subir-respaldo.conf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hide_password("");
        tree.write("subir-respaldo.conf", c.bytes);
        if (!c.password.empty()) {
            try {
                const ftp_config config = load_settings(tree.root());
                EXPECT_EQ(config.FTP_PASS, c.password);
                EXPECT_TRUE(config.FTP_HOST == "h" || config.FTP_HOST == "respaldo.example.net");
            } catch (const settings_error& error) {
                ADD_FAILURE() << error.what();
            }
        } else {
            EXPECT_EQ(error_of(tree.root()),
                      "En el archivo de configuración " + utf8_from_path(file) + ", línea " +
                          std::to_string(c.line) +
                          ": el texto no es UTF-8; guárdelo como UTF-8 (en el Bloc de notas: "
                          "Guardar como, Codificación: UTF-8)");
        }
    }
}

// The program's own words and the paths it names are never masked, even
// when they hold the password's text (a folder named like the company,
// and the company's name as its password): stars there would tell the
// password by what stands around them.
TEST_F(LoadSettings, PathsAndWordsHoldingThePasswordTextShowAsTheyAre)
{
    const auto file = tree.write(password + "/respaldo.conf", "FTP_PASS = " + password + "\n");
    setenv("SUBIR_RESPALDO_CONF", file.c_str(), 1);
    const std::string error = error_of(tree.root());
    EXPECT_NE(error.find("Falta FTP_HOST: def"), std::string::npos) << error;
    // The path as it was given (Windows keeps the "/").
    EXPECT_NE(error.find(password + "/respaldo.conf"), std::string::npos) << error;
    EXPECT_EQ(error.find(password_mask), std::string::npos) << error;
}

}  // namespace
}  // namespace subir
