// The log as an operator meets it: it never holds the server up, and says what it lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../lentezza.hpp"
#include "curl.hpp"
#include "processo.hpp"
#include "rete.hpp"

extern char** environ;

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

// The server with its standard error on a pipe this test reads only when it chooses to.
class serverMuto {
  public:
    explicit serverMuto(std::vector<std::string> argomenti) {
        int tubo[2];
        if (::pipe2(tubo, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        argomenti.insert(argomenti.begin(), {ZORAREZO_SERVER_BIN, "--http-port", "0", "--raw-port",
                                             "off", "--listen", "127.0.0.1", "--drain-time", "0"});
        std::vector<char*> argv;
        for (auto& a : argomenti) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t azioni;
        posix_spawn_file_actions_init(&azioni);
        posix_spawn_file_actions_adddup2(&azioni, tubo[1], 2);
        const int e =
            ::posix_spawn(&pid_, ZORAREZO_SERVER_BIN, &azioni, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&azioni);
        ::close(tubo[1]);
        lettura_ = tubo[0];
        if (e != 0) {
            throw std::runtime_error("spawn");
        }
        const auto fino = orologio::now() + entro(0ms, 10s);
        std::smatch m;
        while (!std::regex_search(letto_, m, std::regex(R"(listening http=(\d+))")) &&
               orologio::now() < fino) {
            leggi(100ms);
        }
        http = m.empty() ? 0 : std::stoi(m[1]);
    }
    ~serverMuto() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(lettura_);
    }

    // Whatever standard error holds now, waiting at most `attesa` for the first byte.
    const std::string& leggi(std::chrono::milliseconds attesa) {
        pollfd p{lettura_, POLLIN, 0};
        for (int pronti = ::poll(&p, 1, static_cast<int>(attesa.count())); pronti > 0;
             pronti = ::poll(&p, 1, 0)) {
            char pezzo[65536];
            const ssize_t n = ::read(lettura_, pezzo, sizeof pezzo);
            if (n <= 0) break;
            letto_.append(pezzo, static_cast<std::size_t>(n));
        }
        return letto_;
    }

    int http = 0;

  private:
    pid_t pid_ = -1;
    int lettura_ = -1;
    std::string letto_;
};

bool invia(const descrittore& s, std::string_view testo) {
    return inviaTutto(s,
                      std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()));
}

// A reader that stalls costs log lines, not service: far more lines than the pipe holds
// are logged while nobody reads, every request is still answered at once, and once the
// pipe is read again one line says how many were lost; in a JSON log that line too is an
// object, as every other.
TEST(Registro, AStalledLogReaderNeverStopsServing) {
    for (const std::string formato : {"text", "json"}) {
        SCOPED_TRACE(formato);
        serverMuto server({"--log-level", "debug", "--log-format", formato});
        ASSERT_GT(server.http, 0) << server.leggi(0ms);
        const auto s = connettiTCP(server.http, 2s);
        const std::string ping = "GET /retemetro/ping HTTP/1.1\r\nHost: x\r\n\r\n";
        // About 800 KB of lines: the pipe holds 64 KiB, the server queues 256 KiB more.
        constexpr int Richieste = 8000;
        for (int i = 0; i < Richieste; ++i) {
            ASSERT_TRUE(invia(s, ping));
            std::string risposta;
            char pezzo[1024];
            while (risposta.find("pong\n") == std::string::npos) {
                const ssize_t n = ::recv(s.fd(), pezzo, sizeof pezzo, 0);
                ASSERT_GT(n, 0) << "request " << i << " went unanswered";
                risposta.append(pezzo, static_cast<std::size_t>(n));
            }
        }
        const auto salute =
            curl({"--max-time", "2",
                  "http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/health"});
        EXPECT_EQ(salute.uscita, "ok\n");

        std::smatch m;
        const std::regex nota(R"((^|\n)([^\n]*log: (\d+) lines dropped[^\n]*)\n)");
        for (const auto fino = orologio::now() + entro(0ms, 5s);
             !std::regex_search(server.leggi(100ms), m, nota) && orologio::now() < fino;) {
            // A line logged now, with the pipe read again, brings the note out.
            curl({"http://127.0.0.1:" + std::to_string(server.http) + "/retemetro/ping"});
        }
        ASSERT_FALSE(m.empty()) << server.leggi(0ms).substr(0, 500);
        EXPECT_GT(std::stoi(m[3]), 0);
        if (formato == "json") {
            const auto riga = nlohmann::json::parse(m[2].str(), nullptr, false);
            ASSERT_TRUE(riga.is_object()) << m[2];
            EXPECT_TRUE(riga.contains("time")) << m[2];
            EXPECT_TRUE(riga["message"].get<std::string>().starts_with("log: ")) << m[2];
        }
    }
}

}  // namespace
