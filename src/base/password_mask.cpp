/*
 * Keeps one password and a list of other secrets for the life of the process, and replaces them
 * with the mask in texts. The one-argument mask_password runs the two-argument one for the
 * password, then for each secret on the result so far. A value is hidden only in texts masked
 * after it was registered.
 */
#include "base/password_mask.h"

#include <algorithm>
#include <vector>

namespace subir {
namespace {

std::string& hidden_password()
{
    static std::string password;
    return password;
}

std::vector<std::string>& hidden_secrets()
{
    static std::vector<std::string> secrets;
    return secrets;
}

}  // namespace

void hide_secret(std::string secret)
{
    auto& secrets = hidden_secrets();
    if (!secret.empty() && std::find(secrets.begin(), secrets.end(), secret) == secrets.end())
        secrets.push_back(std::move(secret));
}

// Replaces the earlier password, whereas secrets accumulate.
void hide_password(std::string password) { hidden_password() = std::move(password); }

std::string mask_password(std::string_view text, std::string_view password)
{
    // An empty pattern matches everywhere without moving `from` forward, so the loop would never
    // end.
    if (password.empty())
        return std::string(text);
    std::string masked;
    masked.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(password); at != std::string_view::npos;
         at = text.find(password, from)) {
        masked.append(text.substr(from, at - from));
        masked.append(password_mask);
        // Masking "ab" in "xaby" copies "x", adds the mask, sets `from` to 3 and leaves "y" for
        // the last append.
        from = at + password.size();
    }
    masked.append(text.substr(from));
    return masked;
}

std::string mask_password(std::string_view text)
{
    std::string masked = mask_password(text, hidden_password());
    for (const std::string& secret : hidden_secrets())
        masked = mask_password(masked, secret);
    return masked;
}

}  // namespace subir
