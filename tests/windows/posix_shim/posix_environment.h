// setenv/unsetenv for tests built with mingw, whose runtime lacks them.
// The program reads its environment through _wgetenv, so the values go in
// through the wide API: UTF-8 in, UTF-16 into the runtime's environment.
#pragma once

#ifdef __cplusplus
#include <cstdlib>
#include <string>

#include <stringapiset.h>

inline std::wstring posix_environment_wide(const char* text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 1u, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

// An empty value removes the variable on Windows; no test here relies on
// an empty but present variable.
inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr)
        return 0;
    return _wputenv_s(posix_environment_wide(name).c_str(), posix_environment_wide(value).c_str());
}

// On Windows a path's c_str() is already wide.
inline int setenv(const char* name, const wchar_t* value, int overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr)
        return 0;
    return _wputenv_s(posix_environment_wide(name).c_str(), value);
}

inline int unsetenv(const char* name)
{
    return _wputenv_s(posix_environment_wide(name).c_str(), L"");
}
#endif
