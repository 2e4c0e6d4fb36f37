// The settings reader against any file content. Only a settings error may
// leave it, and no error may show the password, wherever the file puts it:
// every "@P@" in the input stands for the password, so the fuzzer can move
// it into keys, values, quotes and broken lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "run/settings_file.h"

namespace {

const std::string password = "s3Cr3t#Pw";

std::string with_password(std::string_view input)
{
    std::string text;
    for (std::size_t at = 0; at < input.size();) {
        if (input.substr(at, 3) == "@P@") {
            text += password;
            at += 3;
        } else {
            text += input[at++];
        }
    }
    return text;
}

// The whole password, or a piece of it long enough to give it away.
bool shows_password(std::string_view text)
{
    constexpr std::size_t telling = 4;
    for (std::size_t at = 0; at + telling <= password.size(); ++at)
        if (text.find(password.substr(at, telling)) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text =
        with_password(std::string_view(reinterpret_cast<const char*>(data), size));
    subir::ftp_config config;
    try {
        subir::apply_settings_text(config, text, "subir-respaldo.conf");
    } catch (const subir::settings_error& refused) {
        if (shows_password(refused.what())) {
            std::fprintf(stderr, "the password in a settings error: %s\n", refused.what());
            std::abort();
        }
    }
    return 0;
}
