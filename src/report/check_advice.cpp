/*
 * Turns a failed check step and its failure text into advice. check_failure_advice chooses by
 * step; connection and secure channel have helpers of their own, because their failures have
 * several causes. The cause is found by searching the text for known fragments, so the wording of
 * the TLS library, of servers and of the program's own messages matters here: a changed message
 * falls through to more general advice. Tests run from the specific to the general, and their
 * order is part of the result.
 */
#include "report/check_advice.h"

#include <string_view>

#include "base/text.h"

namespace subir {
namespace {

// Only `text` is lowered, so `part` must be written in lower case or it can never match.
bool has(const std::string& text, std::string_view part)
{
    return ascii_lower(text).find(part) != std::string::npos;
}

// A server's reply: three digits first (reply_failure's text).
bool is_reply(const std::string& text)
{
    // The size test guards the three indexes. "530 Login incorrect" passes and a library's message
    // starting with a word does not; what follows the digits is not looked at.
    return text.size() >= 3 && text[0] >= '1' && text[0] <= '5' && text[1] >= '0' &&
           text[1] <= '9' && text[2] >= '0' && text[2] <= '9';
}

// The last resort of connection_advice, for a text that matches none of its tests.
const char* const unreachable =
    "no se pudo conectar con el servidor; revise FTP_HOST y FTP_PORT, que el servidor "
    "esté en marcha y que ningún cortafuegos (de este equipo, de la red o del "
    "servidor) bloquee la conexión";

std::string connection_advice(const std::string& text)
{
    // CA_FILE is loaded as the connection's TLS settings are made.
    if (has(text, "ca_file")) {
        // Texts of a file that was opened but holds no usable PEM. Any other text naming CA_FILE
        // is taken as a file that could not be read, hence the advice about its path.
        if (has(text, "formato pem") || has(text, "no certificate or crl found") ||
            has(text, "no start line") ||
            has(text, "pem routines") || has(text, "asn1"))
            return "CA_FILE no contiene un certificado en formato PEM (texto que empieza por "
                   "-----BEGIN CERTIFICATE-----); si es un .cer o .der binario, expórtelo de "
                   "nuevo como \"X.509 codificado base 64 (.CER)\"";
        return "no se pudo leer el archivo de CA_FILE; revise su ruta";
    }
    // A reply at this step means the host was reached and something answered, for instance with a
    // 421, so advice about address or firewall would mislead.
    if (is_reply(text))
        return "el servidor respondió pero no acepta la conexión ahora; vuelva a probar más "
               "tarde o consulte al administrador del servidor";
    if (has(text, "tiempo de espera agotado"))
        return "el servidor no respondió a tiempo; revise FTP_HOST y FTP_PORT, y que ningún "
               "cortafuegos descarte la conexión";
    return unreachable;
}

std::string secure_channel_advice(const std::string& text)
{
    // A reply here is the server's refusal of AUTH TLS itself; certificate and handshake failures
    // come from the TLS library and do not start with a reply code.
    if (is_reply(text))
        return "el servidor no admite FTPS explícito (AUTH TLS); actívelo en el servidor";
    // This test and the next stand before the general "certificate verify failed", because a
    // library text can hold both: "certificate verify failed (hostname mismatch)" must lead to
    // FTP_HOST and not to CA_FILE.
    if (has(text, "hostname mismatch") || has(text, "ip address mismatch"))
        return "el certificado del servidor está hecho para otro nombre; escriba en FTP_HOST "
               "el nombre que figura en el certificado";
    if (has(text, "certificate has expired") || has(text, "certificate is not yet valid"))
        return "el certificado del servidor está caducado o aún no es válido (o la fecha y la "
               "hora de este equipo están mal); hay que renovarlo en el servidor";
    if (has(text, "certificate verify failed"))
        return "el certificado del servidor no está firmado por ninguna autoridad en la que "
               "este equipo confíe; pida al administrador del servidor el certificado de su "
               "autoridad (en PEM) e indíquelo en CA_FILE";
    return "no se pudo establecer el canal cifrado; el servidor debe admitir TLS 1.2";
}

}  // namespace

std::string check_failure_advice(check_step step, const std::string& failure_text)
{
    // Without text there is nothing to match and the brackets would be empty, so this holds for
    // every step.
    if (failure_text.empty())
        return std::string(closed_without_reply);
    std::string advice;
    switch (step) {
    case check_step::connection:
        advice = connection_advice(failure_text);
        break;
    case check_step::secure_channel:
        advice = secure_channel_advice(failure_text);
        break;
    case check_step::login:
        // Only 530 blames the user name or password. Another reply, or a connection lost at this
        // point, gets the neutral sentence.
        advice = failure_text.starts_with("530")
                     ? "el servidor rechazó el usuario o la contraseña; revise FTP_USER y la "
                       "contraseña"
                     : "el servidor no aceptó el inicio de sesión";
        break;
    case check_step::data_protection:
        advice = "el servidor no acepta proteger las conexiones de datos (PROT P); actívelo "
                 "en el servidor";
        break;
    case check_step::remote_folder:
        // Without a reply the server never judged the folder, so the advice speaks of the lost
        // connection and not of REMOTE_FOLDER.
        advice = is_reply(failure_text)
                     ? "la carpeta no existe en el servidor o el usuario no puede entrar en "
                       "ella; créela en el servidor o corrija REMOTE_FOLDER"
                     : "se perdió la conexión al entrar en la carpeta";
        break;
    case check_step::data_connection:
        // A listing cut at its bound, or a server that never gave its final
        // reply, is already told in the program's own words.
        if (failure_text.starts_with("listado cortado") ||
            failure_text.starts_with("sin respuesta final") ||
            failure_text.starts_with("conexión perdida"))
            return failure_text;
        // Tested before is_reply because this refusal can itself be a reply, such as "522 SSL
        // connection failed; session reuse required", and would otherwise be told as a refused
        // listing.
        advice = has(failure_text, "session reuse required")
                     ? "el servidor exige que la conexión de datos reanude la sesión TLS y no "
                       "la aceptó"
                 : is_reply(failure_text)
                     ? "el servidor rechazó el listado de la carpeta"
                     : "no se pudo abrir la conexión de datos protegida; el servidor debe "
                       "permitir el modo pasivo y ningún cortafuegos debe bloquear sus "
                       "puertos pasivos";
        break;
    }
    // For example, a login failure "530 Login incorrect" ends as the advice on FTP_USER and the
    // password followed by " [530 Login incorrect]".
    return advice + " [" + failure_text + "]";
}

}  // namespace subir
