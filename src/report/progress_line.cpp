#include "report/progress_line.h"

#include "base/console.h"

namespace subir {

std::string format_megabytes(std::uintmax_t bytes)
{
    // Exact decimal rounding of bytes / 2^20 to hundredths, ties to even,
    // done on integers so that every size shows the same on every platform.
    constexpr std::uintmax_t mebibyte = 1048576;
    const std::uintmax_t whole = bytes / mebibyte;
    const std::uintmax_t scaled = (bytes % mebibyte) * 100;
    std::uintmax_t hundredths = scaled / mebibyte;
    const std::uintmax_t rest = scaled % mebibyte;
    if (rest * 2 > mebibyte || (rest * 2 == mebibyte && hundredths % 2 == 1))
        ++hundredths;
    const std::uintmax_t total = whole * 100 + hundredths;
    const std::uintmax_t fraction = total % 100;
    return std::to_string(total / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

namespace {

// "[{index}/{total}] {name}", appended piece by piece: GCC 12's -Wrestrict
// misreads a chain of operator+ here (GCC bug 105651).
std::string file_head(std::size_t index, std::size_t total, std::string_view name)
{
    std::string head = "[";
    head += std::to_string(index);
    head += '/';
    head += std::to_string(total);
    head += "] ";
    head += printable_name(name);
    return head;
}

}  // namespace

std::string progress_line(std::size_t index, std::size_t total, std::string_view name,
                          std::uintmax_t size)
{
    std::string progress = file_head(index, total, name);
    progress += " (";
    progress += format_megabytes(size);
    progress += " MB)... ";
    return progress;
}

std::string progress_line(std::size_t index, std::size_t total, std::string_view name)
{
    std::string progress = file_head(index, total, name);
    progress += "... ";
    return progress;
}

std::string unreadable_line(std::string_view path, std::string_view reason)
{
    return "[\u2717] No se pudo leer " + printable_name(path) + ": " + std::string(reason);
}

}  // namespace subir
