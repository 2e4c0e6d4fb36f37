#include "base/password_mask.h"

#include <gtest/gtest.h>

namespace subir {
namespace {

TEST(PasswordMask, EveryOccurrenceAndNothingWhenEmpty)
{
    EXPECT_EQ(mask_password("PASS s3 y s3s3", "s3"), "PASS ******** y ****************");
    EXPECT_EQ(mask_password("sin nada", "clave"), "sin nada");
    EXPECT_EQ(mask_password("texto", ""), "texto");
}

}  // namespace
}  // namespace subir
