#include <gtest/gtest.h>

#include "sorveglianza/lavori/testo_connessione.hpp"

namespace zorarezo::sorveglianza {
namespace {

TEST(TestoConnessione, KeyValueWordsAreAPostgreSQLConnectionAndPathsAreFiles) {
    struct caso {
        const char* testo;
        bool postgres;
    };
    for (const auto& c : {
             caso{"postgresql://db/watch", true},
             {"postgres://u@db/watch", true},
             {"host=db.example password=hunter7pw dbname=watch", true},
             {"  dbname = watch", true},
             {"service=watch", true},
             {"/var/lib/zorarezo-watch/zorarezo-watch.db", false},
             {"./host=x.db", false},
             {"watch.db", false},
             {"", false},
             {"=x", false},
         }) {
        EXPECT_EQ(testoPostgres(c.testo), c.postgres) << c.testo;
    }
}

TEST(TestoConnessione, PasswordsAreHiddenInEveryForm) {
    struct caso {
        const char* testo;
        const char* mostrato;
    };
    for (const auto& c : {
             caso{"postgresql://watch:s3cret@db.example/zr?sslmode=require",
                  "postgresql://watch:***@db.example/zr?sslmode=require"},
             // libpq ends the user information at the first '@', whatever comes before it.
             {"postgresql://watch:se?cr@db/zr", "postgresql://watch:***@db/zr"},
             {"postgres://watch@/zr?host=/run&password=s3cret&port=5",
              "postgres://watch@/zr?host=/run&password=***&port=5"},
             {"postgres:///zr?pass%77ord=s3cret&sslpassword=k3y",
              "postgres:///zr?pass%77ord=***&sslpassword=***"},
             {"postgresql://db/zr?x=@y", "postgresql://db/zr?x=@y"},
             {"host=db.example password=hunter7pw dbname=watch",
              "host=db.example password=*** dbname=watch"},
             {"host=db password = 'hun ter\\'7' user=w", "host=db password = *** user=w"},
             {"password=a\\ b sslpassword='' dbname=w", "password=*** sslpassword=*** dbname=w"},
             // Text that libpq would refuse is cut where it stops being readable.
             {"dbname=w password='open", "dbname=w password=***"},
             {"dbname=w oops password=x", "dbname=w oops ***"},
             {"/var/lib/zorarezo-watch/a:b@c.db", "/var/lib/zorarezo-watch/a:b@c.db"},
         }) {
        EXPECT_EQ(senzaSegreti(c.testo), c.mostrato) << c.testo;
    }
}

}  // namespace
}  // namespace zorarezo::sorveglianza
