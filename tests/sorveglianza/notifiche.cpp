/*
 * Drives the notification queue end to end, against a real HTTP receiver on loopback and real
 * child processes. A test typically builds a queue from webhook URLs, commands, settings and a
 * logging callback, hands it a sample notice, and waits until nothing is pending. It then compares
 * what arrived, the delivered and failed counters and the logged lines. The receiver runs on a
 * thread of its own, so its records are read through locked copies. Two tests destroy the queue
 * while a webhook is still undelivered, to time how quickly it stops.
 */
#include "sorveglianza/deposito/notifiche.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "lentezza.hpp"
#include "sorveglianza/deposito/frase_notifica.hpp"

namespace zorarezo::sorveglianza {
namespace {

using namespace std::chrono_literals;

// A webhook receiver on loopback that answers 500 to its first `guasti` requests and 204
// after that, keeping every body it got and the head it came with.
class ricevitore {
  public:
    // The port is left at zero so that the kernel picks a free one, and getsockname reads it back.
    // The socket already listens when the thread starts, so a client connecting right after
    // construction is queued rather than refused.
    explicit ricevitore(int guasti) : guasti_(guasti) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta = ntohs(a.sin_port);
        filo_ = std::thread([this] { servi(); });
    }
    // The thread is joined before the socket is closed, or it could poll a descriptor number that
    // is closed or already reused. An idle thread notices the flag within one 50 ms poll; one in
    // the middle of a request may take up to its 5 s limit.
    ~ricevitore() {
        fine_ = true;
        filo_.join();
        ::close(fd_);
    }
    // Returns a copy made under the lock, so the caller can index it while the thread goes on
    // appending.
    std::vector<std::string> corpi() {
        const std::lock_guard b(m_);
        return corpi_;
    }
    std::vector<std::string> teste() {
        const std::lock_guard b(m_);
        return teste_;
    }
    // Counts the requests answered 500 too, which leave nothing in the bodies or heads.
    int richieste() {
        const std::lock_guard b(m_);
        return richieste_;
    }
    // Set before the thread starts and not changed afterwards, so it is read without the lock.
    int porta = 0;

  private:
    // Serves one connection at a time: read a whole request, record it, answer, close. The record
    // is made before the answer goes out, so a client that has its answer is already counted.
    void servi() {
        while (!fine_) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout is what lets the loop look at the stop flag when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string dati;
            char buf[4096];
            // Bounds a peer that connects and never completes its request, which would otherwise
            // hold the thread and the destructor's join.
            const auto limite = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < limite) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                const auto letti = ::read(c, buf, sizeof buf);
                if (letti <= 0) break;
                dati.append(buf, static_cast<std::size_t>(letti));
                // Searched again in all the data after each read, since the head may arrive in
                // pieces.
                const auto fineTesta = dati.find("\r\n\r\n");
                const auto lunghezza = dati.find("Content-Length: ");
                // The body is complete once the bytes after the blank line (4 characters) reach
                // the announced length. With the blank line found at 200 and a length of 150,
                // reading stops at 354 bytes. The 16 skips "Content-Length: ", and stoul stops at
                // the carriage return. The two npos checks must come first, as the arithmetic
                // relies on both positions.
                if (fineTesta != std::string::npos && lunghezza != std::string::npos &&
                    dati.size() - fineTesta - 4 >= std::stoul(dati.substr(lunghezza + 16))) {
                    break;
                }
            }
            bool guasto = false;
            {
                const std::lock_guard b(m_);
                // Compares the count before this request is added: with guasti_ at 2, requests 0
                // and 1 fail, and the third compares 2 < 2 and succeeds.
                guasto = richieste_++ < guasti_;
                if (!guasto) {
                    const auto fineTesta = dati.find("\r\n\r\n");
                    // Keeps the line end of the last header, so that a search for a header between
                    // two line ends also finds the last one.
                    teste_.push_back(dati.substr(0, fineTesta + 2));
                    corpi_.push_back(dati.substr(fineTesta + 4));
                }
            }
            const std::string risposta = guasto ? "HTTP/1.1 500 No\r\nContent-Length: 0\r\n"
                                                  "Connection: close\r\n\r\n"
                                                : "HTTP/1.1 204 OK\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] const auto scritti = ::write(c, risposta.data(), risposta.size());
            ::close(c);
        }
    }
    int guasti_;
    int fd_ = -1;
    std::atomic<bool> fine_{false};
    std::mutex m_;
    std::vector<std::string> corpi_;
    std::vector<std::string> teste_;
    int richieste_ = 0;
    std::thread filo_;
};

// The figures hold JSON text: 150.5 is a number and "\"tcp\"" a quoted string, which a body
// carries as they are and a command's environment shows without the quotes. The broken rule's
// entry carries the value that the sentence quotes.
notifica esempio() {
    return {"opened",
            tipoIncidente::regole,
            "http://127.0.0.1:1",
            "casa",
            "download_mbit<200",
            "2026-12-17T10:00:00Z",
            7,
            {{"download_mbit", "150.5"}, {"modo", "\"tcp\""}},
            {{"download_mbit<200", "download_mbit", 150.5}},
            "2026-12-17T10:00:00Z",
            std::nullopt,
            {}};
}

// What receivers have parsed from the first day: the sentence is never part of it.
constexpr std::string_view corpoEsempio =
    R"({"event":"opened","incident":7,"kind":"regole","server":"http://127.0.0.1:1",)"
    R"("probe":"casa","rule":"download_mbit\u003c200","time":"2026-12-17T10:00:00Z",)"
    R"("figures":{"download_mbit":150.5,"modo":"tcp"}})";

// Expected word for word both from the webhook formats that send the sentence and from the
// command's environment.
constexpr std::string_view fraseEsempio =
    "Incident 7 opened for http://127.0.0.1:1 (probe casa): download_mbit<200 broken at 150.5 "
    "Mbit/s, since 2026-12-17T10:00:00Z.";

// Short pauses and limits, so that a test going through several retries ends quickly; the other
// settings keep their defaults.
impostazioniNotifiche brevi() {
    impostazioniNotifiche i;
    i.primaPausa = 20ms;
    i.limiteRichiesta = 2s;
    i.limiteComando = 5s;
    return i;
}

// Receivers and scripts are written against these names: a webhook's key and a command's
// variable say the same field in the same words, and neither follows the API's.
TEST(Notifiche, TheWebhookAndTheCommandNameEachFieldAlike) {
    auto n = esempio();
    n.tipo = tipoIncidente::guasto;
    // The quotes show the difference between the two outputs: escaped in the JSON body, passed
    // untouched in the environment.
    n.regole = "cannot reach \"it\"";
    EXPECT_EQ(corpoNotifica(n),
              R"({"event":"opened","incident":7,"kind":"guasto","server":"http://127.0.0.1:1",)"
              R"("probe":"casa","rule":"cannot reach \"it\"","time":"2026-12-17T10:00:00Z",)"
              R"("figures":{"download_mbit":150.5,"modo":"tcp"}})");
    // The whole vector is compared, so an extra variable or a changed order fails too. The figures
    // come last, their names in upper case behind the prefix.
    EXPECT_EQ(ambienteNotifica(n),
              (std::vector<std::string>{
                  "ZORAREZO_EVENT=opened", "ZORAREZO_INCIDENT=7", "ZORAREZO_KIND=guasto",
                  "ZORAREZO_SERVER=http://127.0.0.1:1", "ZORAREZO_PROBE=casa",
                  "ZORAREZO_RULE=cannot reach \"it\"", "ZORAREZO_TIME=2026-12-17T10:00:00Z",
                  "ZORAREZO_SENTENCE=" + fraseNotifica(n), "PATH=/usr/local/bin:/usr/bin:/bin",
                  "ZORAREZO_DOWNLOAD_MBIT=150.5", "ZORAREZO_MODO=tcp"}));
}

TEST(Notifiche, AWebhookIsRetriedUntilTheReceiverRecovers) {
    // Two failures and then a success, which makes three requests for a single delivery.
    ricevitore r(2);
    std::vector<std::string> righe;
    std::mutex m;
    codaNotifiche coda({"http://127.0.0.1:" + std::to_string(r.porta) + "/hook/s3cret"}, {},
                       brevi(), [&](std::string_view t) {
                           const std::lock_guard b(m);
                           righe.emplace_back(t);
                       });
    coda.invia(esempio());
    ASSERT_TRUE(coda.attendiVuota(prova::entro(1s, 10s)));
    EXPECT_EQ(r.richieste(), 3);
    ASSERT_EQ(r.corpi().size(), 1u);
    const auto corpo = nlohmann::json::parse(r.corpi()[0]);
    EXPECT_EQ(corpo["event"], "opened");
    EXPECT_EQ(corpo["rule"], "download_mbit<200");
    EXPECT_EQ(corpo["figures"]["download_mbit"], 150.5);
    EXPECT_EQ(corpo["figures"]["modo"], "tcp");
    // The counters follow notices, not attempts: the two 500 answers leave no failure behind, and
    // no logged line either.
    EXPECT_EQ(coda.consegnate(), 1u);
    EXPECT_EQ(coda.fallite(), 0u);
    EXPECT_TRUE(righe.empty());
}

// Each chat service displays one shape: its body is checked here as that service reads it,
// and the default stays the body receivers already parse, byte for byte.
TEST(Notifiche, EachWebhookFormatReachesAReceiverInItsServicesShape) {
    struct caso {
        std::optional<formatoWebhook> formato;  // nullopt: the settings' default
        std::string_view tipo;
        std::function<void(const std::string& corpo, const std::string& testa)> verifica;
    };
    const auto chiaveSola = [](std::string_view chiave) {
        // The key is captured by value because this lambda outlives the call that made it; a
        // reference to the parameter would dangle.
        return [chiave](const std::string& corpo, const std::string&) {
            const auto j = nlohmann::json::parse(corpo);
            ASSERT_TRUE(j.is_object());
            // A single key means that nothing travels beside the sentence.
            EXPECT_EQ(j.size(), 1u) << corpo;
            EXPECT_EQ(j.value(std::string(chiave), ""), fraseEsempio) << corpo;
        };
    };
    const auto soloFrase = [](const std::string& corpo, const std::string&) {
        EXPECT_EQ(corpo, fraseEsempio);
    };
    const std::vector<caso> casi = {
        {std::nullopt, "application/json",
         [](const std::string& corpo, const std::string&) { EXPECT_EQ(corpo, corpoEsempio); }},
        {formatoWebhook::json, "application/json",
         [](const std::string& corpo, const std::string&) { EXPECT_EQ(corpo, corpoEsempio); }},
        {formatoWebhook::slack, "application/json", chiaveSola("text")},
        {formatoWebhook::discord, "application/json", chiaveSola("content")},
        {formatoWebhook::ntfy, "text/plain",
         [&](const std::string& corpo, const std::string& testa) {
             soloFrase(corpo, testa);
             // The line ends on both sides pin the complete header, not just a part of its value.
             EXPECT_NE(testa.find("\r\nTitle: zorarezo-watch: incident opened\r\n"),
                       std::string::npos)
                 << testa;
         }},
        {formatoWebhook::testo, "text/plain", soloFrase},
    };
    for (const auto& c : casi) {
        // Names the failing case by its format's number, with -1 for the default.
        SCOPED_TRACE(c.formato ? static_cast<int>(*c.formato) : -1);
        // A new receiver and queue for each case, so that index 0 is that case's own request.
        ricevitore r(0);
        auto imp = brevi();
        // Left untouched when the case has no format, so that the default itself is tested.
        if (c.formato) imp.formato = *c.formato;
        codaNotifiche coda({"http://127.0.0.1:" + std::to_string(r.porta) + "/hook"}, {}, imp,
                           [](std::string_view) {});
        coda.invia(esempio());
        ASSERT_TRUE(coda.attendiVuota(prova::entro(1s, 10s)));
        ASSERT_EQ(r.corpi().size(), 1u);
        const auto testa = r.teste()[0];
        // No line end after the type, so a parameter such as a charset may follow it.
        EXPECT_NE(testa.find("\r\nContent-Type: " + std::string(c.tipo)), std::string::npos)
            << testa;
        c.verifica(r.corpi()[0], testa);
    }
}

TEST(Notifiche, AReceiverThatNeverRecoversIsLoggedWithoutItsTokenAndCounted) {
    // Far more failures than the attempts allowed, so the notice can only be given up.
    ricevitore r(1000);
    std::vector<std::string> righe;
    std::mutex m;
    auto imp = brevi();
    imp.tentativi = 3;
    codaNotifiche coda({"http://user:pw@127.0.0.1:" + std::to_string(r.porta) + "/hook/s3cret"}, {},
                       imp, [&](std::string_view t) {
                           const std::lock_guard b(m);
                           righe.emplace_back(t);
                       });
    coda.invia(esempio());
    ASSERT_TRUE(coda.attendiVuota(prova::entro(1s, 10s)));
    // Three attempts, yet one failure and one logged line: both are per notice given up.
    EXPECT_EQ(r.richieste(), 3);
    EXPECT_EQ(coda.fallite(), 1u);
    ASSERT_EQ(righe.size(), 1u);
    // The secret in the path and the password before the host must both be missing from the line.
    EXPECT_EQ(righe[0].find("s3cret"), std::string::npos) << righe[0];
    EXPECT_EQ(righe[0].find("pw"), std::string::npos) << righe[0];
}

TEST(Notifiche, ACommandRunsWithoutAShellWithTheFiguresInItsEnvironment) {
    // The random suffix keeps runs that share the temporary directory from using the same file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("notifica" + std::to_string(std::random_device{}()));
    // The shell here is the test's own choice of command, as a user's script would be.
    codaNotifiche coda(
        {},
        {{"/bin/sh", "-c",
          "printf '%s|%s|%s|%s|%s' \"$ZORAREZO_EVENT\" \"$ZORAREZO_SERVER\" "
          "\"$ZORAREZO_DOWNLOAD_MBIT\" \"$ZORAREZO_MODO\" \"$ZORAREZO_SENTENCE\" > " +
              file.string()},
         {"/nonexistent/command"}},
        brevi(), [](std::string_view) {});
    coda.invia(esempio());
    ASSERT_TRUE(coda.attendiVuota(prova::entro(1s, 10s)));
    std::ifstream letto(file);
    std::string testo((std::istreambuf_iterator<char>(letto)), {});
    // The sentence holds spaces, parentheses and a "<", and arrives whole because it is passed as
    // a variable, not as part of the script's text.
    EXPECT_EQ(testo, "opened|http://127.0.0.1:1|150.5|tcp|" + std::string(fraseEsempio));
    // One notice to two commands counts once for each: the script as delivered, the other as
    // failed.
    EXPECT_EQ(coda.consegnate(), 1u);
    EXPECT_EQ(coda.fallite(), 1u);  // the command that does not exist
    std::filesystem::remove(file);
}

TEST(Notifiche, StoppingCutsAPauseBetweenRetriesShort) {
    ricevitore r(1000);
    auto imp = brevi();
    // Longer than the time allowed at the end, so the test passes only if destroying the queue
    // interrupts the wait.
    imp.primaPausa = 60s;
    const auto inizio = std::chrono::steady_clock::now();
    {
        codaNotifiche coda({"http://127.0.0.1:" + std::to_string(r.porta) + "/"}, {}, imp,
                           [](std::string_view) {});
        coda.invia(esempio());
        const auto limite = std::chrono::steady_clock::now() + prova::entro(1s, 10s);
        // Waits for the first attempt to reach the receiver before the block's end destroys the
        // queue; the limit keeps a missing request from hanging the test.
        while (r.richieste() < 1 && std::chrono::steady_clock::now() < limite) {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, prova::entro(0s, 10s));
}

// A file the test reads and removes on every way out.
struct fileProva {
    std::filesystem::path percorso = std::filesystem::temp_directory_path() /
                                     ("notifica" + std::to_string(std::random_device{}()));
    // Removing a file that was never written is no error, so this holds even if the command did
    // not run.
    ~fileProva() { std::filesystem::remove(percorso); }
    // A missing file reads as an empty string, which the comparisons with expected output then
    // report.
    std::string testo() const {
        std::ifstream f(percorso);
        return {std::istreambuf_iterator<char>(f), {}};
    }
};

TEST(Notifiche, ACommandSeesNoDescriptorAboveTheStandardThree) {
    // What another thread may hold at the moment of a notification: a descriptor opened
    // without close-on-exec, here a pipe, and a listening socket.
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    const int ascolto = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ascolto, 0);
    // Listening without a bind makes the kernel assign a port; none is needed here, just an open
    // listening descriptor.
    ASSERT_EQ(::listen(ascolto, 1), 0);
    fileProva elenco;
    // The command tries each of those descriptors (and standard error, to show that the
    // try sees an open one) without opening any of its own.
    const std::string provati = std::to_string(tubo[0]) + " " + std::to_string(tubo[1]) + " " +
                                std::to_string(ascolto) + " 2";
    codaNotifiche coda(
        {},
        {{"/bin/sh", "-c",
          "for f in " + provati + "; do if (: >&$f) 2>/dev/null; then echo $f; fi; done > " +
              elenco.percorso.string()}},
        brevi(), [](std::string_view) {});
    coda.invia(esempio());
    ASSERT_TRUE(coda.attendiVuota(prova::entro(1s, 10s)));
    EXPECT_EQ(coda.consegnate(), 1u);
    // Each try runs in a subshell, as a failed redirection on ":" may end the shell that runs it,
    // and the loop must go on. The 2 is tried last, so finding it alone shows that the loop got
    // through the other three and found them closed.
    EXPECT_EQ(elenco.testo(), "2\n") << "open in the command, of " << provati;
    ::close(tubo[0]);
    ::close(tubo[1]);
    ::close(ascolto);
}

TEST(Notifiche, AWebhookThatNeverAnswersDelaysNeitherACommandNorTheStop) {
    // Connections are taken by the kernel's backlog and never answered.
    const int muto = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(muto, reinterpret_cast<sockaddr*>(&a), n), 0);
    ASSERT_EQ(::listen(muto, 16), 0);
    ::getsockname(muto, reinterpret_cast<sockaddr*>(&a), &n);
    fileProva eseguito;
    std::vector<std::string> righe;
    std::mutex m;
    // Takes the lock because the queue is still alive and may log at any moment.
    const auto quanti = [&] {
        const std::lock_guard b(m);
        return righe.size();
    };
    // The watcher's own settings: 6 attempts of 10 s each.
    std::optional<codaNotifiche> coda;
    // Held in an optional so that the stop can be triggered, and timed, at a chosen point by
    // reset.
    coda.emplace(
        std::vector<std::string>{"http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                                 "/h/s3cret"},
        std::vector<std::vector<std::string>>{
            {"/bin/sh", "-c", "echo \"$ZORAREZO_INCIDENT\" >> " + eseguito.percorso.string()}},
        impostazioniNotifiche{}, [&](std::string_view t) {
            const std::lock_guard b(m);
            righe.emplace_back(t);
        });
    auto seconda = esempio();
    // A different number tells the two notices apart in the command's file and in the log.
    seconda.incidente = 8;
    coda->invia(esempio());
    coda->invia(seconda);
    const auto limite = std::chrono::steady_clock::now() + prova::entro(1s, 5s);
    // Counted once the command has exited, not when its file was written: a stop between the
    // two would kill it and rightly log a third undelivered notice.
    while (coda->consegnate() < 2 && std::chrono::steady_clock::now() < limite) {
        std::this_thread::sleep_for(5ms);
    }
    // Each command ran once and in the order sent, since the script appends. The webhook had still
    // answered nothing.
    EXPECT_EQ(eseguito.testo(), "7\n8\n");
    // A webhook still waiting for its answer is not yet a failure, so nothing is logged before the
    // stop.
    EXPECT_EQ(quanti(), 0u);
    const auto inizio = std::chrono::steady_clock::now();
    // Runs the queue's destructor, which has to abandon the request under way instead of waiting
    // out its limit. With the queue gone, the lines are read below without the lock.
    coda.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, prova::entro(0s, 1s));
    ::close(muto);
    // The webhook's two notices, the one under way and the one waiting, each said.
    ASSERT_EQ(righe.size(), 2u);
    // The first pair fixes the element type, which lets the second be written with bare braces.
    // The order matters: the notice under way is logged before the waiting one.
    for (const auto& [riga, incidente] :
         {std::pair{righe[0], "incident 7"}, {righe[1], "incident 8"}}) {
        EXPECT_NE(riga.find(incidente), std::string::npos) << riga;
        EXPECT_NE(riga.find("not delivered"), std::string::npos) << riga;
        // The line still names the webhook's scheme and host, while the secret in its path is left
        // out.
        EXPECT_NE(riga.find("webhook http://127.0.0.1:"), std::string::npos) << riga;
        EXPECT_EQ(riga.find("s3cret"), std::string::npos) << riga;
    }
}

}  // namespace
}  // namespace zorarezo::sorveglianza
