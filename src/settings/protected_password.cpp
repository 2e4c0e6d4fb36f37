// What every password source shares: the one line a source holds.
#include "settings/protected_password.h"

#include "base/text.h"

namespace subir {

// Without a line feed, all of `bytes` counts as the line.
std::string first_line_password(std::string_view bytes)
{
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    // Carriage returns are dropped only from the end; one further in is refused below.
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        throw password_refused("la primera línea está vacía");
    for (std::size_t at = 0; at < line.size();) {
        // Advancing by whole sequences checks the encoding and keeps `at` on the first byte of a
        // character.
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

}  // namespace subir
