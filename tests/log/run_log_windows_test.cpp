// The log file on Windows: a device name is no log.
#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "log/run_log.h"
#include "run_log_fixture.h"

namespace subir {
namespace {

using namespace subir::testing;

// NUL takes every write and keeps none: a log there is no log.
TEST_F(RunLog, OpensNoDevice)
{
    try {
        run_log log("NUL");
        ADD_FAILURE() << "opened";
    } catch (const failure& error) {
        EXPECT_EQ(std::string(error.what()),
                  "No se puede abrir el archivo de registro de LOG_FILE NUL: no es un archivo "
                  "normal (es un dispositivo o una tuber\u00eda)");
    }
}

}  // namespace
}  // namespace subir
