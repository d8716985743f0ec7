// The one reader of files named on a command line: whatever the path names, an answer at
// once, and never more than the limit kept.
#include "comune/file_sicuro.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using zorarezo::leggiFileSicuro;

struct cartella {
    cartella()
        : percorso(::testing::TempDir() + "file_sicuro_" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
        std::filesystem::create_directory(percorso);
    }
    ~cartella() {
        std::error_code ignorato;
        std::filesystem::remove_all(percorso, ignorato);
    }
    std::string scrivi(const std::string& nome, const std::string& testo) const {
        const auto f = percorso + "/" + nome;
        std::ofstream(f, std::ios::binary) << testo;
        return f;
    }
    std::string percorso;
};

TEST(FileSicuro, EachKindOfPathAnsweredAtOnce) {
    const cartella c;
    struct caso {
        std::string percorso;
        std::string testo;   // what a good read gives
        std::string errore;  // the start of the error, empty for a good read
    };
    std::vector<caso> casi = {
        {c.scrivi("giusto", std::string(100, 'x')), std::string(100, 'x'), ""},
        {c.scrivi("vuoto", ""), "", ""},
        {c.scrivi("grande", std::string(101, 'x')), "", "larger than 100 bytes"},
        {c.percorso + "/assente", "", "cannot open the file: "},
#if !defined(_WIN32)
        // A FIFO that no writer holds would block an ordinary open for ever.
        {c.percorso + "/fifo", "", "not a regular file"},
        {"/dev/zero", "", "not a regular file"},
        {c.percorso, "", "not a regular file"},
        // Its size is 0 to fstat, yet it reads on: the limit holds all the same.
        {"/proc/self/maps", "", "larger than 100 bytes"},
#endif
    };
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo((c.percorso + "/fifo").c_str(), 0600), 0);
#endif
    for (const auto& k : casi) {
        const auto inizio = std::chrono::steady_clock::now();
        const auto letto = leggiFileSicuro(k.percorso, 100);
        EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(2)) << k.percorso;
        EXPECT_TRUE(letto.errore.starts_with(k.errore) && letto.errore.empty() == k.errore.empty())
            << k.percorso << ": " << letto.errore;
        EXPECT_EQ(letto.testo, k.testo) << k.percorso;
    }
}

}  // namespace
