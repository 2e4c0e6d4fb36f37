/*
 * Turns a failure, given as an exception or as its text alone, into Spanish advice for whoever
 * reads the report. The exception route unwraps a session_failure to its cause, explains a
 * certificate_failure from its facts and passes anything else on as text. The text route chooses
 * by step, testing specific wording before general, then takes the words from one table. Matching
 * rests on wording, so the phrases tested here must agree with those the failures carry. An empty
 * optional means there is nothing to add.
 */
#include "report/failure_explanation.h"

#include <array>
#include <filesystem>
#include <system_error>

#include <asio/error.hpp>

#include "base/local_folder.h"
#include "base/local_path.h"
#include "base/text.h"
#include "ftps/channel.h"
#include "ftps/ftp_tls_fixed.h"

namespace subir {
namespace {

// Every explanation the program gives, the way out first. The README's
// and LEEME.txt's tables follow this one.
enum class explanation {
    unreachable,
    refused,
    name_not_found,
    name_timed_out,
    connect_timed_out,
    greeting_timed_out,
    not_accepting,
    ca_file_not_pem,
    ca_file_unreadable,
    no_explicit_tls,
    tls_version,
    tls_timed_out,
    tls_failed,
    login_refused,
    login_failed,
    protection_refused,
    remote_folder,
    resumption_refused,
    data_connection,
    listing_refused,
    server_full,
    store_refused,
    local_missing,
    local_refused,
    local_not_a_folder,
    log_file,
};

// Ties an identifier to its words. Lookup goes by `id`, so the rows need not stand in the order of
// the enumerators.
struct explanation_row {
    explanation id;
    const char* text;
};

// The array takes its size from the rows, so an enumerator added without a row still compiles;
// text_of then gives an empty string for it.
constexpr std::array explanations{
    explanation_row{explanation::unreachable,
                    "revise FTP_HOST y FTP_PORT, que el servidor esté en marcha y que ningún "
                    "cortafuegos bloquee la conexión (no se pudo conectar con el servidor)"},
    explanation_row{explanation::refused,
                    "revise FTP_PORT y que el servidor FTP esté en marcha (el servidor "
                    "rechazó la conexión en ese puerto)"},
    explanation_row{explanation::name_not_found,
                    "revise FTP_HOST y la conexión a Internet de este equipo (no se encontró "
                    "ningún servidor con ese nombre)"},
    explanation_row{explanation::name_timed_out,
                    "revise la conexión a Internet de este equipo y FTP_HOST (el nombre del "
                    "servidor no se resolvió a tiempo)"},
    explanation_row{explanation::connect_timed_out,
                    "revise FTP_HOST y FTP_PORT, y que ningún cortafuegos descarte la "
                    "conexión (el servidor no respondió a tiempo)"},
    explanation_row{explanation::greeting_timed_out,
                    "revise FTP_PORT: debe ser el puerto de FTPS explícito, normalmente el "
                    "21, no el 990 de TLS implícito (el servidor no saludó a tiempo)"},
    explanation_row{explanation::not_accepting,
                    "vuelva a probar más tarde o consulte al administrador del servidor (el "
                    "servidor respondió, pero no acepta la conexión ahora)"},
    explanation_row{explanation::ca_file_not_pem,
                    "exporte de nuevo el certificado de CA_FILE como \"X.509 codificado base "
                    "64 (.CER)\" (el archivo no está en formato PEM, el texto que empieza por "
                    "-----BEGIN CERTIFICATE-----)"},
    explanation_row{explanation::ca_file_unreadable,
                    "revise la ruta de CA_FILE (no se pudo leer el archivo)"},
    explanation_row{explanation::no_explicit_tls,
                    "active FTPS explícito (AUTH TLS) en el servidor (no lo admite)"},
    explanation_row{explanation::tls_version,
                    "active TLS 1.2 en el servidor (no acepta la versión de TLS que usa este "
                    "programa)"},
    explanation_row{explanation::tls_timed_out,
                    "compruebe que el servidor admita FTPS explícito con TLS 1.2 (no "
                    "completó el saludo TLS a tiempo)"},
    explanation_row{explanation::tls_failed,
                    "compruebe que el servidor admita TLS 1.2 (no se pudo establecer el canal "
                    "cifrado)"},
    explanation_row{explanation::login_refused,
                    "revise FTP_USER y la contraseña (el servidor rechazó el usuario o la "
                    "contraseña)"},
    explanation_row{explanation::login_failed,
                    "consulte al administrador del servidor (no aceptó el inicio de sesión)"},
    explanation_row{explanation::protection_refused,
                    "active en el servidor la protección de las conexiones de datos (no acepta "
                    "PROT P)"},
    explanation_row{explanation::remote_folder,
                    "cree la carpeta en el servidor o corrija REMOTE_FOLDER (no existe o el "
                    "usuario no puede entrar en ella; la subida no la crea)"},
    explanation_row{explanation::resumption_refused,
                    "consulte al administrador del servidor (exige que la conexión de datos "
                    "reanude la sesión TLS y no aceptó la que este equipo ofreció)"},
    explanation_row{explanation::data_connection,
                    "compruebe que el servidor admita el modo pasivo y que ningún cortafuegos "
                    "bloquee sus puertos pasivos (no se pudo abrir la conexión de datos)"},
    explanation_row{explanation::listing_refused,
                    "compruebe que el usuario pueda leer REMOTE_FOLDER (el servidor rechazó el "
                    "listado de la carpeta)"},
    explanation_row{explanation::server_full,
                    "libere espacio en el servidor o pida más cuota a su administrador (no le "
                    "queda sitio para el archivo)"},
    explanation_row{explanation::store_refused,
                    "compruebe que el usuario pueda escribir en REMOTE_FOLDER (el servidor "
                    "rechazó el archivo)"},
    explanation_row{explanation::local_missing,
                    "corrija LOCAL_FOLDER (esa carpeta no existe en este equipo)"},
    explanation_row{explanation::local_refused,
                    "dé permiso de lectura sobre la carpeta al usuario con el que se ejecuta "
                    "la tarea (el sistema le negó el acceso)"},
    explanation_row{explanation::local_not_a_folder,
                    "corrija LOCAL_FOLDER (es un archivo, no una carpeta)"},
    explanation_row{explanation::log_file,
                    "corrija LOG_FILE o dé permiso de escritura en su carpeta al usuario con el "
                    "que se ejecuta la tarea (no se pudo abrir el registro)"},
};

std::string text_of(explanation id)
{
    for (const explanation_row& row : explanations)
        if (row.id == id)
            return row.text;
    // Reached only by an identifier without a row. explain_failure would wrap this empty string in
    // an optional that does hold a value, so its caller would see an explanation with no words.
    return {};
}

// Only `text` is lowered, so `part` has to be written in lower case: a search for "PEM" would
// miss, while "pem" finds it.
bool has(std::string_view text, std::string_view part)
{
    return ascii_lower(text).find(part) != std::string::npos;
}

// A server's reply: three digits first (reply_failure's text).
bool is_reply(std::string_view text)
{
    // The length is tested first so that a short or empty text is never indexed past its end. "530
    // Login incorrect" passes; "SSL routines" and "53" do not.
    return text.size() >= 3 && text[0] >= '1' && text[0] <= '5' && text[1] >= '0' &&
           text[1] <= '9' && text[2] >= '0' && text[2] <= '9';
}

// `code` has to be exactly three characters, since it is compared with the first three of the
// reply and nothing after them.
bool is_code(std::string_view text, std::string_view code)
{
    return is_reply(text) && text.substr(0, 3) == code;
}

// The system's words for a network error are its own (in Spanish on a
// Spanish Windows): a failure is matched against what the same error reads
// as on this machine, never against an English text.
bool is_network_error(std::string_view text, std::initializer_list<std::error_code> errors)
{
    // The whole text must be equal: a message with a prefix or a suffix around the system's words
    // does not match, and falls to the caller's later tests.
    for (const std::error_code& error : errors)
        if (text == describe_network_error(error))
            return true;
    return false;
}

// Only the opening words are tested; what follows them tells which wait ran out, and
// connection_explanation and data_explanation look there.
bool is_timed_out(std::string_view text) { return text.starts_with("tiempo de espera agotado"); }

bool is_tls_version(std::string_view text)
{
    // The prefix is compared with its capitals as they stand, unlike the phrases after it, which
    // ignore the case of the text. It keeps a server's reply that mentions a protocol version from
    // being taken for a failure of the TLS library.
    return text.starts_with("SSL") &&
           (has(text, "unsupported protocol") || has(text, "protocol version") ||
            has(text, "wrong version number") || has(text, "no protocols available") ||
            has(text, "version too low"));
}

std::optional<explanation> connection_explanation(std::string_view text)
{
    // CA_FILE is loaded as the connection's TLS settings are made.
    if (has(text, "ca_file")) {
        // Any of these phrases means that the contents could not be parsed as PEM, so the advice
        // is to export the certificate again. Other texts that name CA_FILE are put down to its
        // path or to reading it.
        if (has(text, "formato pem") || has(text, "no certificate or crl found") ||
            has(text, "no start line") || has(text, "pem routines") || has(text, "asn1"))
            return explanation::ca_file_not_pem;
        return explanation::ca_file_unreadable;
    }
    // A reply while connecting shows that the host and the port were reached, so a text such as
    // "421 Too many connections" must not lead to advice about the address or the firewall.
    if (is_reply(text))
        return explanation::not_accepting;
    if (is_timed_out(text)) {
        // The three waits are told apart by the verb in the message: "resolver" for the name
        // lookup, "leer" for the greeting, and anything else counts as the TCP connection.
        if (has(text, "resolver"))
            return explanation::name_timed_out;
        if (has(text, "leer"))
            return explanation::greeting_timed_out;
        return explanation::connect_timed_out;
    }
    // The resolver reports an unknown name in several ways, all with the same remedy. The literal
    // covers a lookup that ended without an address, which has no system error to compare with.
    if (is_network_error(text, {asio::error::host_not_found, asio::error::host_not_found_try_again,
                                asio::error::no_data, asio::error::no_recovery}) ||
        text == "el nombre no dio ninguna dirección")
        return explanation::name_not_found;
    if (is_network_error(text, {asio::error::connection_refused}))
        return explanation::refused;
    // The catch-all: this step gives an explanation for every text, even an empty one, although
    // the return type is optional.
    return explanation::unreachable;
}

// Like the connection step, this one ends in a general explanation, so it never returns an empty
// optional.
std::optional<explanation> secure_channel_explanation(std::string_view text)
{
    // A numbered reply was sent as FTP text, so the failure is put down to AUTH TLS being refused
    // and not to the handshake.
    if (is_reply(text))
        return explanation::no_explicit_tls;
    if (is_tls_version(text))
        return explanation::tls_version;
    if (is_timed_out(text))
        return explanation::tls_timed_out;
    // Certificate problems are explained in detail only when the exception itself is at hand. One
    // that arrives as bare text, with no version wording and no timeout, ends here.
    return explanation::tls_failed;
}

// A data connection's failure, on a listing or on a store.
std::optional<explanation> data_explanation(std::string_view text)
{
    // Tested before the codes, because a server can put this reason in a 425: "425 Session reuse
    // required" would otherwise be blamed on the passive ports.
    if (has(text, "session reuse required") || has(text, "reanud"))
        return explanation::resumption_refused;
    // Only a timeout while connecting counts here. One that struck after the data connection was
    // open says nothing about blocked ports, so the prefix goes on to "al conectar".
    if (is_code(text, "425") || is_code(text, "426") ||
        is_network_error(text, {asio::error::connection_refused, asio::error::network_unreachable,
                                asio::error::host_unreachable}) ||
        text.starts_with("tiempo de espera agotado al conectar"))
        return explanation::data_connection;
    // The words about space count only inside a reply, so a local error about a full disk is not
    // blamed on the server. They also catch servers that use a general code: "550 Disk full"
    // becomes server_full here, before the transfer step can read its 550 as a lack of write
    // permission.
    if (is_code(text, "452") || is_code(text, "552") ||
        (is_reply(text) && (has(text, "quota") || has(text, "cuota") || has(text, "disk full") ||
                            has(text, "no space") || has(text, "insufficient storage") ||
                            has(text, "espacio insuficiente") || has(text, "disco lleno"))))
        return explanation::server_full;
    // Empty leaves the choice to the caller, since the same reply means one thing for a listing
    // and another for a store.
    return std::nullopt;
}

std::optional<explanation> explanation_for(failure_step step, std::string_view text)
{
    switch (step) {
    case failure_step::connection:
        return connection_explanation(text);
    case failure_step::secure_channel:
        return secure_channel_explanation(text);
    case failure_step::login:
        // Only 530 points to the user or the password. Another reply, such as "421", sends the
        // reader to the administrator, and a text that is no reply, such as a lost connection,
        // gets no explanation.
        if (is_code(text, "530"))
            return explanation::login_refused;
        return is_reply(text) ? std::optional(explanation::login_failed) : std::nullopt;
    case failure_step::data_protection:
        return is_reply(text) ? std::optional(explanation::protection_refused) : std::nullopt;
    case failure_step::remote_folder:
        return is_reply(text) ? std::optional(explanation::remote_folder) : std::nullopt;
    case failure_step::data_connection:
        // The shared causes go first: "425" has to be told as a data connection that did not open,
        // and the test for any reply below would call it a refused listing.
        if (const auto data = data_explanation(text))
            return data;
        if (is_reply(text))
            return explanation::listing_refused;
        // A listing cut at its bound, or a server that never gave its final
        // reply, is told in the program's own words already.
        if (text.starts_with("listado cortado") || text.starts_with("sin respuesta final") ||
            text.starts_with("conexión perdida"))
            return std::nullopt;
        // What is left is neither a reply nor one of the program's own texts, so the data
        // connection is taken as the cause.
        return explanation::data_connection;
    case failure_step::transfer:
        if (const auto data = data_explanation(text))
            return data;
        // Reached once the shared causes are ruled out, so "550 Permission denied" is about write
        // permission. Codes without a sure meaning, such as "451", get no explanation.
        if (is_code(text, "550") || is_code(text, "553"))
            return explanation::store_refused;
        return std::nullopt;
    }
    // Reached only with a value outside the enumerators, since each case returns.
    return std::nullopt;
}

// Translates the session's own steps into this table's. Those cover only the making of the
// session, so remote_folder, data_connection and transfer are never results.
failure_step failure_step_of(session_step step)
{
    switch (step) {
    case session_step::connection:
        return failure_step::connection;
    case session_step::secure_channel:
        return failure_step::secure_channel;
    case session_step::login:
        return failure_step::login;
    case session_step::data_protection:
        return failure_step::data_protection;
    }
    return failure_step::connection;
}

// "a.example, b.example" and, past the bound, "...".
std::string names_text(const certificate_facts& facts)
{
    std::string text;
    for (const std::string& name : facts.names)
        text += (text.empty() ? "" : ", ") + name;
    // The ellipsis tells the reader that the list is not complete, so a name absent from it may
    // still be in the certificate.
    if (facts.more_names)
        text += ", ...";
    return text;
}

}  // namespace

// Gives a text for every problem, so callers need no fallback. Names and dates are put in only
// where the facts hold them, and each sentence has a wording that reads whole without them.
std::string explain_certificate(certificate_problem problem, const certificate_facts& facts)
{
    const std::string names = names_text(facts);
    // Carries its own "; " so that it can be added inside the closing bracket, and is empty when
    // there are no names.
    const std::string made_for = names.empty() ? std::string() : "; es para " + names;
    switch (problem) {
    case certificate_problem::other_name:
        return names.empty()
                   ? "escriba en FTP_HOST el nombre que figura en el certificado del servidor "
                     "(no es para " + facts.host + ")"
                   : "escriba en FTP_HOST uno de los nombres del certificado del servidor: " +
                         names + " (no es para " + facts.host + ")";
    case certificate_problem::not_yet_valid:
        // The date shown is this computer's own, because a clock that runs behind makes a good
        // certificate look not yet valid, and the reader can see the error at once.
        return "corrija la fecha y la hora de este equipo, que marca el " + today_text() +
               (facts.valid_from.empty()
                    ? std::string(" (el certificado del servidor aún no es válido)")
                    : " (el certificado del servidor vale desde el " + facts.valid_from + ")");
    case certificate_problem::expired:
        return "pida que renueven el certificado del servidor, o corrija la fecha de este "
               "equipo si no es hoy el " + today_text() +
               (facts.valid_until.empty() ? std::string(" (el certificado ha caducado)")
                                          : " (caducó el " + facts.valid_until + ")");
    case certificate_problem::untrusted:
        return "pida al administrador del servidor el certificado de su autoridad (en PEM) e "
               "indíquelo en CA_FILE (ninguna autoridad en la que este equipo confía firmó el "
               "certificado" + made_for + ")";
    // Leaves the switch for the general text below, which also serves a value outside the
    // enumerators.
    case certificate_problem::other:
        break;
    }
    return "pida al administrador del servidor que revise su certificado (este equipo no lo "
           "acepta" + made_for + ")";
}

// Works from the wording alone, so a certificate's names and dates cannot appear; use the overload
// for exceptions while the exception is still at hand.
std::optional<std::string> explain_failure(failure_step step, std::string_view text)
{
    const auto id = explanation_for(step, text);
    if (!id)
        return std::nullopt;
    return text_of(*id);
}

// Takes the failure apart from the outside in. The type tests come before the text, because what()
// alone would lose the session's step and the certificate's facts.
std::optional<std::string> explain_failure(failure_step step, const std::exception& failed)
{
    if (const auto* session = dynamic_cast<const session_failure*>(&failed)) {
        try {
            // Throwing the cause again is how its real type comes back, so that the nested call
            // can recognise a certificate_failure. The call is repeated with the session's step,
            // not with the `step` passed in.
            session->rethrow_cause();
        } catch (const std::exception& cause) {
            return explain_failure(failure_step_of(session->step()), cause);
        } catch (...) {
        }
        // Reached when no cause was thrown or when it was not a std::exception: the
        // session_failure's own text is then all there is to go by.
        return explain_failure(failure_step_of(session->step()), std::string_view(failed.what()));
    }
    // `step` plays no part here: a refused certificate is explained the same way wherever it
    // turned up.
    if (const auto* certificate = dynamic_cast<const certificate_failure*>(&failed))
        return explain_certificate(certificate->problem(), certificate->facts());
    return explain_failure(step, std::string_view(failed.what()));
}

std::optional<std::string> explain_run_failure(const std::exception& failed)
{
    // The transfer step applies only to failures that do not carry their own. A session_failure
    // from the login, for instance, is still explained as a login.
    return explain_failure(failure_step::transfer, failed);
}

std::string explain_local_folder_missing(std::string_view folder)
{
#ifdef _WIN32
    // "E:\Respaldo" on a drive that is not there: a USB disk left
    // unplugged, a network drive the task does not see.
    if (folder.size() >= 2 && folder[1] == ':' &&
        ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'))) {
        // "E:" alone would mean the current folder on that drive, so the backslash is added to ask
        // for its root. With no E: drive, "E:\Respaldo" gives the advice to connect it; with the
        // drive there, the folder is what is missing. A network path such as "\\equipo\copia" has
        // no colon in second place and skips this.
        const std::string drive(folder.substr(0, 2));
        std::error_code error;
        // The overload with `error` does not throw for a failed query; it returns false, so a
        // drive that cannot be queried is told as absent too.
        if (!std::filesystem::exists(path_from_utf8(drive + "\\"), error))
            return "conecte la unidad " + drive +
                   " o corrija LOCAL_FOLDER (esa unidad no está en este equipo)";
    }
#else
    (void)folder;
#endif
    return text_of(explanation::local_missing);
}

std::optional<std::string> explain_local_folder_unreadable(std::string_view reason)
{
    if (is_not_a_folder(reason))
        return text_of(explanation::local_not_a_folder);
    if (is_access_refusal(reason))
        return text_of(explanation::local_refused);
    // A reason of another kind gets no advice, and the caller has only the reason itself to show.
    return std::nullopt;
}

// Has its own wording because the certificate belongs to the notice service, whose address the
// reader can correct but whose server they do not run. Unlike explain_failure, it does not unwrap
// a session_failure.
std::optional<std::string> explain_notice_failure(const std::exception& failed)
{
    if (const auto* refused = dynamic_cast<const certificate_failure*>(&failed)) {
        const certificate_facts& facts = refused->facts();
        const std::string names = names_text(facts);
        const std::string made_for = names.empty() ? std::string() : "; es para " + names;
        switch (refused->problem()) {
        case certificate_problem::untrusted:
            return "indique en CA_FILE la autoridad que firmó el certificado del servicio de "
                   "avisos, o use la dirección que da el servicio (ninguna autoridad en la que "
                   "este equipo confía lo firmó" + made_for + ")";
        case certificate_problem::other_name:
            return "corrija el nombre del servidor en la dirección del aviso (su certificado "
                   "no es para " + facts.host + made_for + ")";
        // Both date problems share one text, as a wrong clock here can cause either; only the date
        // quoted changes, valid_until for expired and valid_from for not yet valid.
        case certificate_problem::expired:
        case certificate_problem::not_yet_valid:
            return "corrija la fecha y la hora de este equipo si no es hoy el " + today_text() +
                   ", o avise al servicio de avisos (su certificado " +
                   (refused->problem() == certificate_problem::expired
                        ? "caducó el " + facts.valid_until
                        : "vale desde el " + facts.valid_from) +
                   ")";
        case certificate_problem::other:
            break;
        }
        // No general text here, unlike explain_certificate: a problem of another kind is left
        // without an explanation.
        return std::nullopt;
    }
    const std::string_view text = failed.what();
    // Only a name that was not found is explained. A refused connection or a timeout falls through
    // to the empty result.
    if (is_network_error(text, {asio::error::host_not_found, asio::error::host_not_found_try_again,
                                asio::error::no_data, asio::error::no_recovery}))
        return "revise la dirección del aviso y la conexión a Internet de este equipo (no se "
               "encontró su servidor)";
    return std::nullopt;
}

// These two let other code use a row of the table while the identifiers stay private to this file.
std::string explain_remote_folder_missing() { return text_of(explanation::remote_folder); }

std::string explain_log_file() { return text_of(explanation::log_file); }

}  // namespace subir
