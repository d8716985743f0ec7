/*
 * Checks that componi fills a message's verbs with values and that errore frames the result,
 * writes it and throws fineEsecuzione with the status and bare message.
 */
#include "zorarezo/programma/errore.hpp"

#include <gtest/gtest.h>

namespace {
using namespace zorarezo;
using namespace std::string_view_literals;

TEST(Errore, ComposesWritesOnceAndEnds) {
    uscitaMemoria err;
    try {
        errore(err, "cannot reach %s: %v", {"http://h/%d%s%%"sv, "boom 100%"sv});
        FAIL() << "errore returned";
    } catch (const fineEsecuzione& f) {
        EXPECT_EQ(f.stato, 1);
        // Unframed, for a caller that keeps the message rather than printing it.
        EXPECT_EQ(f.messaggio, "cannot reach http://h/%d%s%%: boom 100%");
    }
    // Must stop the test on failure, as the next check reads the first write.
    ASSERT_EQ(err.scritture.size(), 1u);
    // Directives inside values stay text.
    EXPECT_EQ(err.scritture[0], "\n  error: cannot reach http://h/%d%s%%: boom 100%\n\n");
}

TEST(Errore, Verbs) {
    EXPECT_EQ(componi("port %d on %s does not answer", {std::int64_t{70000}, "h"sv}),
              "port 70000 on h does not answer");
    EXPECT_EQ(componi("100%% %s", {"x"sv}), "100% x");
    // A verb without a value leaves a mark in the text.
    EXPECT_EQ(componi("%s and %s", {"x"sv}), "x and %!s(MISSING)");
}

}  // namespace
