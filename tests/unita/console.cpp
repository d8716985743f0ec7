#include "zorarezo/resa/console.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
using namespace zorarezo;

// Standard output sent to a file for the life of the object, as `zorarezo > file` does.
class uscitaSuFile {
  public:
    explicit uscitaSuFile(const std::filesystem::path& percorso) {
#if defined(_WIN32)
        salvata_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
        file_ = ::CreateFileW(percorso.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        ::SetStdHandle(STD_OUTPUT_HANDLE, file_);
#else
        salvata_ = ::dup(STDOUT_FILENO);
        const int f = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(f, STDOUT_FILENO);
        ::close(f);
#endif
    }
    ~uscitaSuFile() {
#if defined(_WIN32)
        ::SetStdHandle(STD_OUTPUT_HANDLE, salvata_);
        ::CloseHandle(file_);
#else
        ::dup2(salvata_, STDOUT_FILENO);
        ::close(salvata_);
#endif
    }
    uscitaSuFile(const uscitaSuFile&) = delete;
    uscitaSuFile& operator=(const uscitaSuFile&) = delete;

  private:
#if defined(_WIN32)
    HANDLE salvata_ = nullptr;
    HANDLE file_ = nullptr;
#else
    int salvata_ = -1;
#endif
};

// Redirected output is for programs: every byte as written, the dashes, dots, box lines
// and bar blocks in UTF-8 and the line ends untranslated.
TEST(Console, AFileGetsTheExactBytesAndIsNoTerminal) {
    const auto percorso =
        std::filesystem::temp_directory_path() /
        ("zorarezo-console-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ".txt");
    const std::string testo = "a \u2014 b \u00b7 c \u2500\u2502 \u2588\u2591\n\r\nend\n";
    bool suTerminale = true;
    {
        uscitaSuFile rediretta(percorso);
        uscitaConsole uscita(uscitaConsole::flusso::standard);
        // Cut inside the dash: bytes go out as they are, never re-encoded piecewise.
        uscita.scrivi(testo.substr(0, 3));
        uscita.scrivi(testo.substr(3));
        suTerminale = terminale();
    }
    std::ifstream f(percorso, std::ios::binary);
    const std::string letto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    f.close();
    std::filesystem::remove(percorso);
    EXPECT_EQ(letto, testo);
    EXPECT_FALSE(suTerminale);
}

}  // namespace
