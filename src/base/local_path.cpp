/*
 * Converts paths between UTF-8 text and the platform's native form, and turns system error codes
 * into text fit for printing. throw_file_error joins the two: the code becomes a message, the path
 * becomes UTF-8, and both travel in one failure. The system's text goes through mask_password,
 * while the path goes through printable_name only.
 */
#include "base/local_path.h"

#include "base/console.h"
#include "base/failure.h"
#include "base/password_mask.h"
#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace subir {

std::filesystem::path path_from_utf8(const std::string& text)
{
#ifdef _WIN32
    // The char8_t elements are what make the constructor decode UTF-8 here.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

std::string utf8_from_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

std::string system_message(const std::error_code& error)
{
    std::string text;
#ifdef _WIN32
    // The runtime's message would come in the ANSI code page; ask Windows
    // for the wide text and convert it, so a Spanish system's accents survive.
    if (error.category() == std::system_category()) {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text and stores its address
        // here, hence the cast below; LocalFree must release it.
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(error.value()), 0,
            reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length > 0 && buffer) {
            // The first call only measures and the second fills. The explicit length keeps a
            // terminator out of the count.
            const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length),
                                                 nullptr, 0, nullptr, nullptr);
            text.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size,
                                nullptr, nullptr);
        }
        if (buffer)
            LocalFree(buffer);
    }
#endif
    // Also serves codes of other categories and codes Windows has no text for.
    if (text.empty())
        text = error.message();
    while (!text.empty() && (is_line_break(text.back()) || text.back() == ' '))
        text.pop_back();
    return mask_password(text);
}

void throw_file_error(const std::error_code& error, const std::filesystem::path& path)
{
    throw failure(system_message(error) + ": " + printable_name(utf8_from_path(path)));
}

}  // namespace subir
