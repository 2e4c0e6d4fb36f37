// The settings reader against any file content. Only a settings error may
// leave it, and no error may show the password, wherever the file puts it:
// every "@P@" in the input stands for the password, so the fuzzer can move
// it into keys, values, quotes and broken lines; in UTF-16 input, "@P@" in
// UTF-16 (LE or BE) stands for the password in the same form. The password
// is the one the reader knows (FTP_PASS in the environment, as a deployment
// may give it): an unknown key is named in its error unless it holds a
// telling piece of that password.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/settings_file.h"

namespace {

const std::string password = "s3Cr3t#Pw";

// `text` in UTF-16 LE or BE; the password is ASCII.
std::string utf16(std::string_view text, bool big_endian)
{
    std::string units;
    for (const char c : text)
        units += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return units;
}

std::string with_password(std::string_view input)
{
    std::string text;
    const std::string le_mark = utf16("@P@", false);
    const std::string be_mark = utf16("@P@", true);
    for (std::size_t at = 0; at < input.size();) {
        if (input.substr(at, le_mark.size()) == le_mark) {
            text += utf16(password, false);
            at += le_mark.size();
        } else if (input.substr(at, be_mark.size()) == be_mark) {
            text += utf16(password, true);
            at += be_mark.size();
        } else if (input.substr(at, 3) == "@P@") {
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

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("FTP_PASS", password.c_str(), 1);
    return 0;
}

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
