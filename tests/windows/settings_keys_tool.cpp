// For task_xml_check.py: the keys the settings file takes on Windows, one a
// line, as the program's own table gives them, so that the sample settings
// and the guide are checked against the program and not against a copy.
//
//   settings_keys_tool
#include <cstdio>

#include "settings/settings_file.h"

int main()
{
    for (std::string_view name : subir::settings_key_names())
        std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
