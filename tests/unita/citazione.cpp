#include "zorarezo/resa/citazione.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
using zorarezo::cita;

TEST(Cita, Table) {
    struct caso {
        std::string testo;
        std::string citato;
    };
    const caso casi[] = {
        {"", R"("")"},
        {"https://speed.example.net", R"("https://speed.example.net")"},
        {" ~", R"(" ~")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
        // printable characters beyond ASCII stay as they are, U+FFFD included
        {"\xc3\xa8\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa8\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"\xc2\xa1\xe2\x80\x90\xe2\x80\xb0\xef\xbf\xbd",
         "\"\xc2\xa1\xe2\x80\x90\xe2\x80\xb0\xef\xbf\xbd\""},
        // invalid UTF-8: one escape per byte that does not belong to a valid character
        {"\xff", R"("\xff")"},
        {"\x80", R"("\x80")"},
        {"\xc0\x80", R"("\xc0\x80")"},                  // overlong NUL
        {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong '/'
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
        {"\xe2\x82x", R"("\xe2\x82x")"},                // cut short
        {"a\xc3", R"("a\xc3")"},
        // valid but invisible or misleading
        {"\xc2\x85", R"("\u0085")"},
        {"\xc2\xa0", R"("\u00a0")"},
        {"\xc2\xad", R"("\u00ad")"},
        {"\xe1\x9a\x80", R"("\u1680")"},
        {"\xe2\x80\x8b", R"("\u200b")"},
        {"\xe2\x80\xa8", R"("\u2028")"},
        {"\xe2\x80\xae", R"("\u202e")"},
        {"\xe2\x81\xa0", R"("\u2060")"},
        {"\xe3\x80\x80", R"("\u3000")"},
        {"\xee\x80\x80", R"("\ue000")"},
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xef\xbf\xb9", R"("\ufff9")"},
        {"\xef\xbf\xbe", R"("\ufffe")"},
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
        {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        {"-json=\xe2\x80\x8b", R"("-json=\u200b")"},
    };
    for (const auto& c : casi) EXPECT_EQ(cita(c.testo), c.citato) << c.citato;
}

}  // namespace
