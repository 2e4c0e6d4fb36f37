// The settings file, "subir-respaldo.conf":
//
//   # a comment: a line whose first non-blank character is "#"
//   FTP_HOST = respaldo.example.net
//   FTP_PASS = "  clave con blancos  "
//
// The file is UTF-8, with or without Notepad's BOM, or UTF-16 with a BOM
// (LE or BE: Notepad's "Unicode"), which is read as the same text in
// UTF-8. Anything else, such as Windows-1252 ("ANSI"), is refused whole,
// before any line is taken: its "ñ" would otherwise reach the server as
// other bytes than the user typed.
//
// One "KEY = value" per line, ended by LF or CR LF; blank lines are
// skipped. The key and the value are trimmed of blanks (and of the CR of a
// file saved on Windows).
// A "#" after a value is part of the value: passwords may hold one. A value
// wrapped in double quotes keeps what is between them exactly, blanks
// included; there are no escapes, and a quote inside a value needs no
// quoting. Keys are the names of FTP_CONFIG, in capitals, each at most once,
// and the password's other sources: FTP_PASS_FILE (not on Windows) and
// FTP_PASS_DPAPI (Windows only), read by settings/protected_password.h once the
// whole file is known. An empty password key counts as absent.
// NOTIFY_URL_SUCCESS and NOTIFY_URL_FAILURE must be usable URLs (see
// settings/notice_url.h), or the whole file is refused.
// CA_FILE and LOG_FILE, when relative, are taken from the settings file's
// folder, so a scheduled task's working folder does not matter.
//
// No message ever echoes a value: a faulty line is named by its number and
// key only. An unknown key is named, with the nearest known one (a
// mistyped key is the usual cause); should it hold the password's text (a
// password pasted on a line of its own), that text is masked.
#include "settings/settings_file.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/local_path.h"
#include "base/password_mask.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/utf16.h"
#include "settings/notice_url.h"
#include "settings/settings_file_platform.h"

namespace fs = std::filesystem;

namespace subir {
namespace {

using settings_platform::environment;
using settings_platform::fail;
using settings_platform::on_windows;
using settings_platform::other_password_sources;
using settings_platform::place;

constexpr std::string_view settings_file_name = "subir-respaldo.conf";
// A settings file is a few hundred bytes; a name that leads to anything
// much longer is not one.
constexpr std::size_t most_settings_bytes = 1024 * 1024;
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
constexpr std::string_view utf16_le_bom = "\xFF\xFE";
constexpr std::string_view utf16_be_bom = "\xFE\xFF";

std::string_view trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text)
{
    std::string result = ascii_lower(text);
    // The accented "í" of "sí" in capitals ("SÍ").
    for (std::size_t at = result.find("\xC3\x8D"); at != std::string::npos;
         at = result.find("\xC3\x8D", at))
        result.replace(at, 2, "\xC3\xAD");
    return result;
}

std::optional<bool> truth_value(std::string_view text)
{
    const std::string value = lower(text);
    for (const char* yes : {"true", "s\xC3\xAD", "si", "yes", "1", "on"})
        if (value == yes)
            return true;
    for (const char* no : {"false", "no", "0", "off"})
        if (value == no)
            return false;
    return std::nullopt;
}

std::optional<std::uint16_t> port_number(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_key_name(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

// The one message for text in another encoding; it never shows the bytes.
[[noreturn]] void fail_not_utf8(const std::string& file_name, int line_number)
{
    fail("En el " + place(file_name, line_number) +
         ": el texto no es UTF-8; guárdelo como UTF-8 (en el Bloc de notas: Guardar como, "
         "Codificación: UTF-8)");
}

// UTF-16 (after its BOM) as UTF-8. A lone surrogate, or a last byte
// without its pair, is refused on the line it is on.
std::string text_of_utf16_file(std::string_view bytes, bool big_endian,
                               const std::string& file_name)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k) {
        const auto first = static_cast<unsigned char>(bytes[2 * k]);
        const auto second = static_cast<unsigned char>(bytes[2 * k + 1]);
        units[k] = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    }
    std::optional<std::string> text = utf8_from_utf16(units);
    if (text && bytes.size() % 2 == 0)
        return std::move(*text);
    // The line to name: the first that does not convert (a line break is
    // never half of a pair, so each line converts on its own), else the
    // last, where the odd byte is.
    int line_number = 1;
    for (std::u16string_view rest = units; utf8_from_utf16(rest.substr(0, rest.find(u'\n')));
         ++line_number) {
        const std::size_t end = rest.find(u'\n');
        if (end == std::u16string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    fail_not_utf8(file_name, line_number);
}

// Refuses text that is not UTF-8, naming the first line that is not. A NUL
// is refused too: it is the mark of UTF-16 or UTF-32 saved without a BOM.
void check_utf8(std::string_view text, const std::string& file_name)
{
    int line_number = 1;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0 || text[at] == '\0')
            fail_not_utf8(file_name, line_number);
        if (text[at] == '\n')
            ++line_number;
        at += length;
    }
}

// What one line of the file is put into.
struct settings_target {
    ftp_config& config;
    password_keys& password;
    int line_number;
};

// Puts a key's value into the record; returns why the value is refused,
// or nullptr when it was taken.
using value_setter = const char* (*)(settings_target& target, std::string_view value);

struct settings_key {
    std::string_view name;
    value_setter set;
    bool on_this_platform = true;
};

template <std::string ftp_config::*text>
const char* set_text(settings_target& target, std::string_view value)
{
    target.config.*text = value;
    return nullptr;
}

// A file setting's value is a path; empty means the setting is left out.
template <std::optional<fs::path> ftp_config::*file>
const char* set_file(settings_target& target, std::string_view value)
{
    if (value.empty())
        (target.config.*file).reset();
    else
        target.config.*file = path_from_utf8(std::string(value));
    return nullptr;
}

const char* set_port(settings_target& target, std::string_view value)
{
    const auto port = port_number(value);
    if (!port)
        return "el valor no es un puerto válido (un número entre 1 y 65535)";
    target.config.FTP_PORT = *port;
    return nullptr;
}

const char* const not_a_truth_value =
    "el valor no es un valor de verdad (sí/no, true/false, yes, 1/0, on/off)";

const char* set_auto_delete(settings_target& target, std::string_view value)
{
    const auto on = truth_value(value);
    if (!on)
        return not_a_truth_value;
    target.config.AUTO_DELETE = *on;
    return nullptr;
}

const char* set_exit_status_by_verdict(settings_target& target, std::string_view value)
{
    const auto on = truth_value(value);
    if (!on)
        return not_a_truth_value;
    target.config.EXIT_STATUS_BY_VERDICT = *on;
    return nullptr;
}

// A notice URL is checked here, so that a URL that can never be sent
// stops the run before it begins rather than fail silently every night.
// Its value is never echoed: its path holds the service's token.
template <std::optional<notice_url> ftp_config::*url>
const char* set_notice_url(settings_target& target, std::string_view value)
{
    if (value.empty()) {
        (target.config.*url).reset();
        return nullptr;
    }
    const notice_url_reading reading = read_notice_url(value);
    if (!reading.url)
        return reading.problem;
    target.config.*url = *reading.url;
    return nullptr;
}

// An empty password key counts as absent, as an empty variable does: the
// sample's FTP_PASS may be blanked rather than removed.
const char* set_password(settings_target& target, std::string_view value)
{
    target.config.FTP_PASS = value;
    target.password.FTP_PASS_line = value.empty() ? 0 : target.line_number;
    return nullptr;
}

const char* set_password_file(settings_target& target, std::string_view value)
{
    return settings_platform::take_password_file(target.password, target.line_number, value);
}

const char* set_password_dpapi(settings_target& target, std::string_view value)
{
    return settings_platform::take_password_dpapi(target.password, target.line_number, value);
}

// Every key the file may hold, in the order the messages list them. The
// other platform's password key is known, to be refused with a reason.
const settings_key settings_keys[] = {
    {"FTP_HOST", set_text<&ftp_config::FTP_HOST>},
    {"FTP_PORT", set_port},
    {"FTP_USER", set_text<&ftp_config::FTP_USER>},
    {"FTP_PASS", set_password},
    {"FTP_PASS_FILE", set_password_file, !on_windows},
    {"FTP_PASS_DPAPI", set_password_dpapi, on_windows},
    {"LOCAL_FOLDER", set_text<&ftp_config::LOCAL_FOLDER>},
    {"REMOTE_FOLDER", set_text<&ftp_config::REMOTE_FOLDER>},
    {"AUTO_DELETE", set_auto_delete},
    {"CA_FILE", set_file<&ftp_config::CA_FILE>},
    {"LOG_FILE", set_file<&ftp_config::LOG_FILE>},
    {"EXIT_STATUS_BY_VERDICT", set_exit_status_by_verdict},
    {"NOTIFY_URL_SUCCESS", set_notice_url<&ftp_config::NOTIFY_URL_SUCCESS>},
    {"NOTIFY_URL_FAILURE", set_notice_url<&ftp_config::NOTIFY_URL_FAILURE>},
};

const settings_key* find_key(std::string_view name)
{
    for (const settings_key& key : settings_keys)
        if (key.name == name)
            return &key;
    return nullptr;
}

// "FTP_HOST, FTP_PORT, ... NOTIFY_URL_SUCCESS y NOTIFY_URL_FAILURE": this platform's keys.
std::string key_names()
{
    const std::vector<std::string_view> here = settings_key_names();
    std::string names;
    for (std::size_t i = 0; i < here.size(); ++i) {
        if (i > 0)
            names += i + 1 == here.size() ? " y " : ", ";
        names += here[i];
    }
    return names;
}

// Letters changed, added or removed between two key names, capitals and
// small letters alike ("FTP_PUERTO" is 3 from "FTP_PORT").
std::size_t edit_distance(std::string_view from, std::string_view to)
{
    std::vector<std::size_t> row(to.size() + 1);
    for (std::size_t j = 0; j <= to.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = ascii_lower(from[i - 1]) == ascii_lower(to[j - 1]);
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[to.size()];
}

// The known key a mistyped one most likely meant: within a third of its
// length; a name far from all of them gets no guess.
const settings_key* nearest_key(std::string_view key)
{
    const settings_key* nearest = nullptr;
    std::size_t best = key.size() / 3 + 1;
    for (const settings_key& known : settings_keys) {
        if (!known.on_this_platform)
            continue;
        const std::size_t distance = edit_distance(key, known.name);
        if (distance < best) {
            best = distance;
            nearest = &known;
        }
    }
    return nearest;
}

// The password as far as it is known while the file is being read: the
// environment's, or a FTP_PASS line anywhere in the text. Used only to
// mask a line's key when that line is reported.
std::string password_in_text(std::string_view text)
{
    if (const auto from_environment = environment("FTP_PASS"))
        return *from_environment;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "FTP_PASS")
            continue;
        std::string_view value = trim(line.substr(equals + 1));
        if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"'))
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

// An unknown key as a message may name it: as typed, unless it holds the
// password or a piece of it long enough to give it away (a password pasted
// over a key's name), in which case it is not shown at all.
std::string shown_key(std::string_view key, std::string_view password)
{
    constexpr std::size_t telling = 4;
    if (!password.empty()) {
        const std::size_t piece = std::min(telling, password.size());
        for (std::size_t at = 0; at + piece <= password.size(); ++at)
            if (key.find(password.substr(at, piece)) != std::string_view::npos)
                return "(no se muestra: contiene parte de la contraseña)";
    }
    return std::string(key);
}

// Puts the password of its one source into the record. The sources are
// named in messages by key (and the file's line), never by value.
void settle_password(ftp_config& config, const password_keys& keys, const std::string& file_name)
{
    std::vector<std::string> sources;
    const auto environment_password = environment("FTP_PASS");
    if (environment_password)
        sources.push_back("la variable de entorno FTP_PASS");
    else if (keys.FTP_PASS_line != 0)
        sources.push_back("la clave FTP_PASS del " + place(file_name, keys.FTP_PASS_line));
    const std::vector<settings_platform::password_source> own =
        settings_platform::password_sources(keys, file_name);
    for (const auto& source : own)
        sources.push_back(source.name);
    if (sources.size() > 1)
        fail("La contraseña tiene dos orígenes, " + sources[0] + " y " + sources[1] +
             ": deje solo uno de los dos");

    if (environment_password) {
        config.FTP_PASS = *environment_password;
        return;
    }
    // One source at most is left: the file's FTP_PASS, already in the
    // record, or one of this platform's own.
    for (const auto& source : own)
        source.read(config);
}

// "# FTP_PASS_DPAPI = AQAAAN..." as a password key of this platform
// with a value that the "#" left out.
void note_commented_password(password_keys& password, std::string_view line, int line_number)
{
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == '#' || rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = trim(rest.substr(0, equals));
    const std::string_view value = trim(rest.substr(equals + 1));
    if (key != "FTP_PASS" && key != "FTP_PASS_FILE" && key != "FTP_PASS_DPAPI")
        return;
    const settings_key* known = find_key(key);
    if (known == nullptr || !known->on_this_platform || value.empty() || value.ends_with("..."))
        return;
    password.commented_key = std::string(key);
    password.commented_line = line_number;
}

}  // namespace

std::vector<std::string_view> settings_key_names()
{
    std::vector<std::string_view> names;
    for (const settings_key& key : settings_keys)
        if (key.on_this_platform)
            names.push_back(key.name);
    return names;
}

fs::path settings_file_path(const fs::path& executable_dir)
{
    if (const auto named = environment("SUBIR_RESPALDO_CONF"))
        return path_from_utf8(*named);
    return executable_dir / settings_file_name;
}

password_keys apply_settings_text(ftp_config& config, const std::string& text,
                                  const std::string& file_name)
{
    password_keys password;
    std::string_view rest = text;
    std::string decoded;
    if (rest.starts_with(utf16_le_bom) || rest.starts_with(utf16_be_bom)) {
        // Notepad's "Unicode" (LE) or "Unicode big endian" (BE).
        decoded = text_of_utf16_file(rest.substr(2), rest.starts_with(utf16_be_bom), file_name);
        rest = decoded;
    } else if (rest.starts_with(utf8_bom)) {
        rest.remove_prefix(utf8_bom.size());  // Notepad's mark of a UTF-8 file
    }
    // Before any line is taken, so that nothing of a file in another
    // encoding reaches the record.
    check_utf8(rest, file_name);
    const std::string_view whole_text = rest;

    std::set<std::string_view> seen;
    for (int line_number = 1; !rest.empty(); ++line_number) {
        const std::size_t end = rest.find('\n');
        const std::string_view raw_line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

        const std::string_view line = trim(raw_line);
        if (!line.empty() && line.front() == '#' && password.commented_line == 0)
            note_commented_password(password, line, line_number);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = place(file_name, line_number);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            fail("En el " + where + ": falta \"=\" (se espera CLAVE = valor)");

        const std::string_view key = trim(line.substr(0, equals));
        std::string_view value = trim(line.substr(equals + 1));
        if (!is_key_name(key))
            fail("En el " + where + ": falta el nombre de la clave antes de \"=\" o no es válido");
        const settings_key* known = find_key(key);
        if (known == nullptr) {
            const settings_key* meant = nearest_key(key);
            fail("En el " + where + ": clave desconocida " +
                 shown_key(key, password_in_text(whole_text)) +
                 (meant != nullptr ? "; ¿quería decir " + std::string(meant->name) + "?"
                                   : std::string()) +
                 " (las claves válidas son " + key_names() + ")");
        }
        const std::string at_key = "En el " + where + ", clave " + std::string(key) + ": ";

        if (has_line_break(value))
            fail(at_key + "el valor contiene un retorno de carro");
        if (value.starts_with('"')) {
            if (value.size() < 2 || !value.ends_with('"'))
                fail(at_key + "falta la comilla de cierre del valor");
            value = value.substr(1, value.size() - 2);
        }
        if (!seen.insert(known->name).second)
            fail(at_key + "la clave aparece más de una vez");

        settings_target target{config, password, line_number};
        if (const char* refusal = known->set(target, value))
            fail(at_key + refusal);
    }
    return password;
}

ftp_config load_settings(const fs::path& executable_dir)
{
    ftp_config config;
    const bool named = environment("SUBIR_RESPALDO_CONF").has_value();
    const fs::path file = settings_file_path(executable_dir);
    const std::string file_name = utf8_from_path(file);
    password_keys password;

    std::error_code error;
    const bool present = fs::exists(file, error);
    const bool file_read = named || present || error;
    if (file_read) {
        // Opened so that a FIFO or a device in its place cannot hold the
        // program before its first line.
        std::string content;
        try {
            content = regular_file(file).read_all(most_settings_bytes);
        } catch (const failure& unreadable) {
            fail("No se puede leer el archivo de configuración " + file_name + ": " +
                 unreadable.what());
        }
        password = apply_settings_text(config, content, file_name);
        for (auto* file_setting : {&config.CA_FILE, &config.LOG_FILE})
            if (*file_setting && (*file_setting)->is_relative())
                *file_setting = file.parent_path() / **file_setting;
        if (password.FTP_PASS_FILE_line != 0 && password.FTP_PASS_FILE.is_relative())
            password.FTP_PASS_FILE = file.parent_path() / password.FTP_PASS_FILE;
    }

    // The deployment may keep the server's name and the password out of
    // the file; the environment then wins.
    if (const auto host = environment("FTP_HOST"))
        config.FTP_HOST = *host;
    settle_password(config, password, file_name);
    hide_password(config.FTP_PASS);
    for (const auto* setting : {&config.NOTIFY_URL_SUCCESS, &config.NOTIFY_URL_FAILURE})
        if (*setting)
            hide_notice_secrets(**setting);
    // Without the file, "Falta FTP_HOST" would send a person looking for a
    // key in a file that is not there.
    if (!file_read && (config.FTP_HOST.empty() || config.FTP_PASS.empty()))
        fail("No se encuentra el archivo de configuración " + file_name +
             " (se busca en la carpeta del programa): créelo copiando "
             "subir-respaldo.conf.ejemplo con ese nombre y escriba en él sus datos");

    if (has_line_break(config.FTP_HOST))
        fail("FTP_HOST contiene un salto de línea");
    if (has_line_break(config.FTP_PASS))
        fail("FTP_PASS contiene un salto de línea");
    if (config.FTP_HOST.empty())
        fail("Falta FTP_HOST: defínalo en el archivo de configuración " + file_name +
             " o en la variable de entorno FTP_HOST");
    if (config.FTP_PASS.empty() && password.commented_line != 0)
        fail("Falta FTP_PASS: quite el # del principio de la línea " +
             std::to_string(password.commented_line) + " del archivo de configuración " +
             file_name + ", que deja " + password.commented_key + " como comentario");
    if (config.FTP_PASS.empty())
        fail("Falta FTP_PASS: defínalo en el archivo de configuración " + file_name +
             " o en la variable de entorno FTP_PASS" + std::string(other_password_sources));
    return config;
}

}  // namespace subir
