// A notice URL's placeholders filled in with what the night did.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/password_mask.h"
#include "notice/notice_placeholders.h"

namespace subir {
namespace {

using namespace std::chrono_literals;

// Letters, digits and hyphens need no escape, and the token stands outside the braces, so the
// expected URLs repeat it as it is.
const std::string token = "tok-5e9c1a7d";

TEST(NoticePlaceholders, AreFilledUrlEncodedAndNeverCarryThePassword)
{
    // Must come before the first fill, since the reason below quotes this word. It has seven
    // letters but comes out as eight asterisks, each written %2A, so the mask does not give away
    // its length.
    hide_password("secreto");
    night_summary night;
    night.outcome = verdict::with_failures;
    night.exit_status = exit_status::with_failures;
    // No field holds {conservados}: it is stored less removed, here 2 - 1 = 1.
    night.counts.stored = 2;
    night.counts.failed = 1;
    night.counts.removed = 1;
    // 3723 s is 1 h, 2 min and 3 s: {duracion} gives 1:02:03 with its colons as %3A, {segundos}
    // the bare 3723.
    night.duration = 3723s;
    // The line break first becomes the visible text \x0A, whose backslash is then encoded, hence
    // %5Cx0A in the URL.
    night.reason = "530 clave secreto & 100%\nfin";

    EXPECT_EQ(fill_placeholders("/p/" + token + "/{resultado}?s={estado_salida}&n={subidos}"
                                "&f={fallidos}&e={eliminados}&c={conservados}&d={duracion}"
                                "&t={segundos}&m={motivo}",
                                night),
              "/p/" + token + "/con%20fallos?s=3&n=2&f=1&e=1&c=1&d=1%3A02%3A03&t=3723"
                              "&m=530%20clave%20%2A%2A%2A%2A%2A%2A%2A%2A%20%26%20100%25%5Cx0Afin");
    EXPECT_EQ(fill_placeholders("?msg={resumen}", night),
              "?msg=con%20fallos%3A%202%20subidos%2C%201%20fallidos%2C%201%20eliminados%2C%201%20"
              "conservados%3B%20duraci%C3%B3n%201%3A02%3A03%20%28530%20clave%20%2A%2A%2A%2A%2A%2A"
              "%2A%2A%20%26%20100%25%5Cx0Afin%29");
    // What to do has a placeholder of its own and closes the summary;
    // {motivo} stays the failure's own text.
    night.explanation = "revise FTP_USER y la contrase\u00f1a (no)";
    EXPECT_EQ(fill_placeholders("?q={que_hacer}&m={motivo}", night),
              "?q=revise%20FTP_USER%20y%20la%20contrase%C3%B1a%20%28no%29"
              "&m=530%20clave%20%2A%2A%2A%2A%2A%2A%2A%2A%20%26%20100%25%5Cx0Afin");
    // The explanation goes inside the summary's parentheses, after the reason. The first %29
    // closes its own "(no)", the second the summary.
    EXPECT_TRUE(fill_placeholders("{resumen}", night)
                    .ends_with("%5Cx0Afin%3B%20qu%C3%A9%20hacer%3A%20revise%20FTP_USER%20y%20la%20"
                               "contrase%C3%B1a%20%28no%29%29"))
        << fill_placeholders("{resumen}", night);
    EXPECT_EQ(fill_placeholders("{que_hacer}", night_summary{}), "");
    // A letter that needs no escape shows the cut itself: 2000 characters must come out below 400.
    night.explanation = std::string(2000, 'y');
    EXPECT_LT(fill_placeholders("{que_hacer}", night).size(), 400u);
    night.explanation.reset();
    night.outcome = verdict::no_session;
    night.reason = std::string(2000, 'x');
    const std::string filled = fill_placeholders("{resultado}&{motivo}", night);
    EXPECT_TRUE(filled.starts_with("sin%20sesi%C3%B3n&xxx")) << filled;
    EXPECT_LT(filled.size(), 400u);
}

}  // namespace
}  // namespace subir
