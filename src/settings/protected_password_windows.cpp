// Windows: the password protected with the Data Protection API
// (FTP_PASS_DPAPI).
#include "settings/protected_password.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <windows.h>
#include <wincrypt.h>

#include "base/local_path.h"

namespace subir {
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

}  // namespace subir
