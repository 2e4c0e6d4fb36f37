// The settings reader on Windows: the environment read through its wide
// form.
#include <gtest/gtest.h>

#include <string>

#include "load_settings_fixture.h"
#include "settings/settings_file.h"

namespace subir {
namespace {

// A variable holding half of a surrogate pair has no UTF-8 form: unusable
// settings that name the variable, never its value, and no crash.
TEST_F(LoadSettings, EnvironmentValueWithoutAUtf8FormIsRefused)
{
    tree.write("subir-respaldo.conf", "FTP_USER = u\n");
    for (const char* name : {"FTP_HOST", "FTP_PASS", "SUBIR_RESPALDO_CONF"}) {
        ASSERT_EQ(setenv(name, L"ab\xD800" L"cd", 1), 0);
        const std::string error = error_of(tree.root());
        EXPECT_EQ(error, std::string("La variable de entorno ") + name +
                             " tiene caracteres que no son texto Unicode v\u00e1lido; vuelva a "
                             "escribirla")
            << name;
        unsetenv(name);
    }
}

}  // namespace
}  // namespace subir
