#include "base/password_mask.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/failure.h"
#include "base/local_path.h"

namespace subir {
namespace {

TEST(PasswordMask, EveryOccurrenceAndNothingWhenEmpty)
{
    EXPECT_EQ(mask_password("PASS s3 y s3s3", "s3"), "PASS ******** y ****************");
    EXPECT_EQ(mask_password("sin nada", "clave"), "sin nada");
    EXPECT_EQ(mask_password("texto", ""), "texto");
}

// The system's own text is where it can come back in a local failure: a
// password that happens to be one of its words is hidden there. The
// word is taken from this system's text, in whatever language it speaks.
TEST(PasswordMask, ASystemsTextIsMasked)
{
    const std::error_code missing(ENOENT, std::generic_category());
    hide_password("");
    const std::string plain = system_message(missing);
    const std::string word = plain.substr(0, plain.find(' '));
    ASSERT_FALSE(word.empty()) << plain;
    hide_password(word);
    EXPECT_EQ(system_message(missing), mask_password(plain, word));
    EXPECT_EQ(system_message(missing).find(word), std::string::npos) << system_message(missing);
    hide_password("");
}

// What a handler of any exception reports: our own failures as they stand
// (their outside parts were masked where they came in, their own words
// must not be), a library's exception masked.
TEST(PasswordMask, AnExceptionNotOfOursIsMaskedOursIsNot)
{
    hide_password("abrir");
    EXPECT_EQ(exception_text(failure("No se puede abrir /srv/abrir")),
              "No se puede abrir /srv/abrir");
    EXPECT_EQ(exception_text(std::runtime_error("open: abrir: denied")),
              "open: ********: denied");
    hide_password("");
}

}  // namespace
}  // namespace subir
