#include "settings/protected_password.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/local_path.h"
#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace subir {

std::string first_line_password(std::string_view bytes)
{
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        throw password_refused("la primera línea está vacía");
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t length = utf8_sequence_length(line, at);
        if (length == 0)
            throw password_refused("el texto no es UTF-8");
        if (line[at] == '\0' || line[at] == '\r')
            throw password_refused(
                "la primera línea contiene un retorno de carro o un carácter nulo");
        at += length;
    }
    return std::string(line);
}

#ifndef _WIN32

namespace {

struct file_descriptor {
    int fd;
    ~file_descriptor() { ::close(fd); }
};

std::string octal_mode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::string read_password_file(const std::filesystem::path& path, file_permissions allowed)
{
    // O_NOFOLLOW: a link in a folder that others may write could point at
    // another of this user's private files (a key, say), whose first line
    // would then be sent to the server. O_NONBLOCK: a FIFO must not hold
    // the run; it is refused below as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int reason = errno;
        if (reason == ELOOP)
            throw password_refused("el archivo es un enlace simbólico; nombre el archivo mismo");
        throw password_refused("no se puede abrir el archivo: " +
                               system_message(std::error_code(reason, std::generic_category())));
    }
    const file_descriptor file{fd};

    // The checks are made on what was opened, so that nothing can swap the
    // file between the check and the read.
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw password_refused("no se puede leer el archivo: " +
                               system_message(std::error_code(errno, std::generic_category())));
    if (!S_ISREG(status.st_mode))
        throw password_refused("el archivo no es un archivo regular");
    // Root may read and replace any file anyway; any other owner could
    // choose the password this user sends.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        throw password_refused(
            "el archivo es de otro usuario; debe ser del usuario que ejecuta el programa o de root");
    const mode_t forbidden =
        allowed == file_permissions::owner_only ? (S_IRWXG | S_IRWXO) : S_IRWXO;
    if ((status.st_mode & forbidden) != 0)
        throw password_refused("otros usuarios tienen permisos sobre el archivo (permisos " +
                               octal_mode(status.st_mode) +
                               "); déjelo solo para su dueño: chmod 600");

    std::string bytes;
    char buffer[4096];
    while (bytes.size() < most_password_bytes && bytes.find('\n') == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw password_refused("no se puede leer el archivo: " +
                                   system_message(std::error_code(errno, std::generic_category())));
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    std::string password = first_line_password(bytes);
    std::fill(bytes.begin(), bytes.end(), '\0');
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    return password;
}

#else  // _WIN32

namespace {

// The protected text's length is a multiple of this.
constexpr std::size_t padding_block = 128;

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(const unsigned char* data, std::size_t size)
{
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t at = 0; at < size; at += 3) {
        const std::size_t left = size - at;
        const unsigned group = (unsigned{data[at]} << 16) |
                               (left > 1 ? unsigned{data[at + 1]} << 8 : 0u) |
                               (left > 2 ? unsigned{data[at + 2]} : 0u);
        text += base64_alphabet[(group >> 18) & 63];
        text += base64_alphabet[(group >> 12) & 63];
        text += left > 1 ? base64_alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? base64_alphabet[group & 63] : '=';
    }
    return text;
}

// Strict: the alphabet only, whole groups of four, padding only at the end
// and with zero bits below it, so that a value cut or changed in its last
// characters is not read as another blob.
bool base64_decode(std::string_view text, std::string& bytes)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    bytes.clear();
    unsigned group = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        unsigned value = 0;
        if (at < text.size() - padding) {
            const std::size_t found = base64_alphabet.find(text[at]);
            if (found == std::string_view::npos)
                return false;
            value = static_cast<unsigned>(found);
        }
        group = (group << 6) | value;
        if (at % 4 == 3) {
            bytes += static_cast<char>((group >> 16) & 0xFF);
            bytes += static_cast<char>((group >> 8) & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
            group = 0;
        }
    }
    // The bits under the padding must be zero.
    for (std::size_t k = 1; k <= padding; ++k)
        if (bytes[bytes.size() - k] != 0)
            return false;
    bytes.resize(bytes.size() - padding);
    return true;
}

std::string windows_message(DWORD code)
{
    return system_message(std::error_code(static_cast<int>(code), std::system_category()));
}

struct local_free {
    void operator()(BYTE* data) const { LocalFree(data); }
};

}  // namespace

std::string protect_password(std::string_view password)
{
    // The blob grows with what it holds: NULs (which no password holds)
    // up to a whole number of blocks keep the value's length from telling
    // the password's.
    std::string padded(password);
    padded.resize((password.size() / padding_block + 1) * padding_block, '\0');
    DATA_BLOB clear{static_cast<DWORD>(padded.size()), reinterpret_cast<BYTE*>(padded.data())};
    DATA_BLOB blob{};
    // No entropy: with the machine's key any process of this machine can
    // read the blob back, so a constant in this program would be no secret.
    const BOOL done =
        CryptProtectData(&clear, L"subir-respaldo FTP_PASS", nullptr, nullptr, nullptr,
                         CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &blob);
    const DWORD error = GetLastError();
    SecureZeroMemory(padded.data(), padded.size());
    if (!done)
        throw password_refused("no se pudo proteger la contraseña: " + windows_message(error));
    const std::unique_ptr<BYTE, local_free> owned(blob.pbData);
    return base64_encode(blob.pbData, blob.cbData);
}

std::string unprotect_password(std::string_view value)
{
    std::string bytes;
    if (!base64_decode(value, bytes))
        throw password_refused("el valor no es texto base64 válido (¿se copió incompleto?)");
    DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB clear{};
    if (!CryptUnprotectData(&blob, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &clear))
        throw password_refused(
            "no se pudo descifrar el valor (está dañado o incompleto, o se protegió en otro "
            "equipo o para otra cuenta): " + windows_message(GetLastError()));
    const std::unique_ptr<BYTE, local_free> owned(clear.pbData);
    std::string password(reinterpret_cast<const char*>(clear.pbData), clear.cbData);
    SecureZeroMemory(clear.pbData, clear.cbData);
    password.resize(std::min(password.size(), password.find('\0')));
    try {
        if (first_line_password(password) != password)
            throw password_refused("");
    } catch (const password_refused&) {
        SecureZeroMemory(password.data(), password.size());
        throw password_refused("el valor descifrado no es una contraseña válida");
    }
    return password;
}

#endif  // _WIN32

}  // namespace subir
