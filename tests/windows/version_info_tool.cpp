// For package_check.sh: reads an executable's version resource and manifest
// back through the Windows API, the way Explorer's properties and the
// loader see them, and prints them in UTF-8:
//
//   version_info_tool EXE
//
//   fixed 1.0.0.0 1.0.0.0        (FILEVERSION, PRODUCTVERSION)
//   FileVersion=1.0.0            (one line per string of the first language)
//   ...
//   manifest:                    (then the RT_MANIFEST resource as it is)
//
// Exit status 1 when the file has no version resource or no manifest.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    if (!result.empty())
        result.pop_back();  // the terminating NUL
    return result;
}

std::string version_of(DWORD high, DWORD low)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                  static_cast<unsigned long>(LOWORD(high)),
                  static_cast<unsigned long>(HIWORD(low)),
                  static_cast<unsigned long>(LOWORD(low)));
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: version_info_tool EXE\n", stderr);
        return 2;
    }
    const wchar_t* exe = argv[1];

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe, &ignored);
    if (size == 0) {
        std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(exe, 0, size, block.data())) {
        std::fprintf(stderr, "GetFileVersionInfoW failed (error %lu)\n", GetLastError());
        return 1;
    }

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE) {
        std::fputs("no fixed version information\n", stderr);
        return 1;
    }
    std::printf("fixed %s %s\n", version_of(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                version_of(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());

    // The strings are looked up under the language and code page that the
    // Translation value names, as Explorer does.
    struct translation {
        WORD language;
        WORD code_page;
    }* translations = nullptr;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof *translations) {
        std::fputs("no Translation value\n", stderr);
        return 1;
    }
    for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"InternalName",
                                L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        wchar_t key[128];
        std::swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
                      translations->code_page, name);
        wchar_t* value = nullptr;
        if (VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &length) &&
            length > 0)
            std::printf("%s=%s\n", utf8(name).c_str(), utf8(value).c_str());
    }

    HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC manifest = module != nullptr
                         ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))
                         : nullptr;
    HGLOBAL loaded = manifest != nullptr ? LoadResource(module, manifest) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        std::fputs("no manifest resource\n", stderr);
        return 1;
    }
    std::printf("manifest:\n");
    std::fwrite(bytes, 1, SizeofResource(module, manifest), stdout);
    return 0;
}
