// The password never leaves the program in a text: every console write and
// every failure's text passes through mask_password.
#pragma once

#include <string>
#include <string_view>

namespace subir {

// What stands in for the password; fixed, so its length tells nothing.
inline constexpr std::string_view password_mask = "********";

// From now on, mask_password hides `password`. An empty one hides nothing.
void hide_password(std::string password);

// From now on, mask_password hides `secret` as well: another text that
// must never be shown, such as the secret part of a notice URL. Empty
// hides nothing.
void hide_secret(std::string secret);

// `text` with every occurrence of `password` replaced by the mask.
std::string mask_password(std::string_view text, std::string_view password);

// The same with the password given to hide_password and every secret
// given to hide_secret.
std::string mask_password(std::string_view text);

}  // namespace subir
