// Many real clients at once against one server: every one of them gets a result, and once
// they are gone the server holds no more descriptors than before and its memory has not
// grown with the load.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../lentezza.hpp"
#include "processo.hpp"

namespace {

using namespace prova;
using orologio = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitizzato = true;
#else
constexpr bool Sanitizzato = false;
#endif

constexpr int Clienti = 64;
constexpr int Flussi = 4;

int descrittoriAperti(pid_t pid) {
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    return n;
}

// A line of /proc/<pid>/status in KiB (VmRSS, VmHWM), -1 when missing.
long memoriaKiB(pid_t pid, const std::string& voce) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string riga; std::getline(f, riga);) {
        if (riga.rfind(voce + ":", 0) == 0) return std::stol(riga.substr(voce.size() + 1));
    }
    return -1;
}

// Descriptors come back as the last connections are torn down; a short settle is allowed.
int descrittoriDopoLaQuiete(pid_t pid, int attesi) {
    int n = descrittoriAperti(pid);
    for (const auto fine = orologio::now() + prova::entro(0ms, 5s);
         n != attesi && orologio::now() < fine;) {
        std::this_thread::sleep_for(50ms);
        n = descrittoriAperti(pid);
    }
    return n;
}

struct esitoCliente {
    int stato = -1;
    nlohmann::json record;
};

esitoCliente cliente(const serverAvviato& s, const std::string& modo) {
    const auto e =
        esegui({ZORAREZO_BIN, "-server", "http://127.0.0.1:" + std::to_string(s.http), "-mode",
                modo, "-streams", std::to_string(Flussi), "-time", "1", "-warmup", "0", "-json"},
               "", 90s);
    return {e.stato, nlohmann::json::parse(e.uscita, nullptr, false)};
}

// One round of the load: half the clients on the raw channel, half over HTTP, all at once.
std::vector<esitoCliente> ondata(const serverAvviato& s) {
    std::vector<esitoCliente> esiti(Clienti);
    std::vector<std::thread> fili;
    for (int i = 0; i < Clienti; ++i) {
        fili.emplace_back([&, i] { esiti[i] = cliente(s, i % 2 == 0 ? "tcp" : "http"); });
    }
    for (auto& f : fili) f.join();
    return esiti;
}

// Every client ends with a record of finite rates. Bytes are not required of each one:
// on two loaded cores a client may not get the processor until its second is over, and
// then asks for its streams just as its test ends. Returns the clients that moved nothing.
int ogniClienteHaIlSuoRisultato(const std::vector<esitoCliente>& esiti) {
    int aVuoto = 0;
    for (int i = 0; i < Clienti; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        const auto& e = esiti[i];
        EXPECT_EQ(e.stato, 0);
        if (!e.record.is_object()) {
            ADD_FAILURE() << "no record";
            continue;
        }
        EXPECT_EQ(e.record.value("modo", ""), i % 2 == 0 ? "tcp" : "http");
        for (const char* chiave : {"download_mbit", "upload_mbit"}) {
            const double v = e.record.value(chiave, -1.0);
            EXPECT_TRUE(std::isfinite(v) && v >= 0) << chiave << " " << e.record.dump();
        }
        if (e.record.value("byte_scaricati", std::int64_t{0}) == 0 ||
            e.record.value("byte_inviati", std::int64_t{0}) == 0) {
            ++aVuoto;
        }
    }
    return aVuoto;
}

// Tests of one kind the server has logged so far: each stream it admitted and served.
std::size_t provePerTipo(const serverAvviato& s, const std::string& tipo) {
    const std::string testo = s.errori();
    const std::string cerca = "kind=" + tipo + " ";
    std::size_t n = 0;
    for (auto p = testo.find(cerca); p != std::string::npos; p = testo.find(cerca, p + 1)) ++n;
    return n;
}

// Every stream of the round reached the server and was logged, none turned away.
void ogniFlussoServito(const serverAvviato& s, std::size_t perTipo) {
    for (const char* tipo : {"tcp-down", "tcp-up", "http-down", "http-up"}) {
        EXPECT_GE(provePerTipo(s, tipo), perTipo) << tipo;
    }
}

TEST(Carico, SixtyFourClientsOfFourStreamsAndNothingLeaks) {
    // The caps are not under test here: every stream of the load must be let in.
    serverAvviato server(
        {"--max-sessions", "2048", "--max-per-address", "2048", "--udp-reply-rate", "100000"});
    const pid_t pid = server.pid();
    // One client first, so that what the server sets up once is in the baseline.
    ASSERT_EQ(cliente(server, "tcp").stato, 0);
    ASSERT_EQ(cliente(server, "http").stato, 0);
    const int fdPrima = descrittoriDopoLaQuiete(pid, -1);
    const long rssPrima = memoriaKiB(pid, "VmRSS");
    ASSERT_GT(fdPrima, 0);
    ASSERT_GT(rssPrima, 0);

    const auto inizio = orologio::now();
    const int aVuoto = ogniClienteHaIlSuoRisultato(ondata(server));
    const auto durata = orologio::now() - inizio;
    const int fdDopo = descrittoriDopoLaQuiete(pid, fdPrima);
    ogniFlussoServito(server, (1 + Clienti / 2) * Flussi);  // the warm-up clients too
    const long rssDopo = memoriaKiB(pid, "VmRSS");

    // A second round: what the allocator kept after the first is reused, so memory held
    // per session shows as growth that repeats. Instrumented builds are too slow for it.
    int fdFine = fdDopo;
    long rssFine = rssDopo;
    if (!Sanitizzato) {
        ogniClienteHaIlSuoRisultato(ondata(server));
        fdFine = descrittoriDopoLaQuiete(pid, fdPrima);
        rssFine = memoriaKiB(pid, "VmRSS");
        ogniFlussoServito(server, (1 + Clienti) * Flussi);
    }
    const long picco = memoriaKiB(pid, "VmHWM");

    RecordProperty("fd_before", fdPrima);
    RecordProperty("fd_after", fdDopo);
    RecordProperty("rss_kib_before", static_cast<int>(rssPrima));
    RecordProperty("rss_kib_after", static_cast<int>(rssDopo));
    RecordProperty("rss_kib_after_second_round", static_cast<int>(rssFine));
    RecordProperty("rss_kib_peak", static_cast<int>(picco));
    std::cout << Clienti << " clients x " << Flussi << " streams in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(durata).count()
              << " ms; fds " << fdPrima << " -> " << fdDopo << " -> " << fdFine << "; VmRSS "
              << rssPrima << " -> " << rssDopo << " -> " << rssFine << " KiB, peak " << picco
              << " KiB; " << aVuoto << " clients of the first round moved no bytes in one direction"
              << "\n";

    EXPECT_EQ(fdDopo, fdPrima);
    EXPECT_EQ(fdFine, fdPrima);
    EXPECT_TRUE(server.vivo());
    if (Sanitizzato) return;  // shadow memory and quarantine are not the server's
    // 256 streams with a 1 MiB buffer each would be 256 MiB: the load must not cost that
    // at its peak (about 50 MiB measured). What stays afterwards is what the allocator
    // keeps, bounded however many rounds have passed (9 to 50 MiB measured).
    EXPECT_LT(picco, 128 * 1024);
    EXPECT_LT(rssDopo - rssPrima, 64 * 1024);
    EXPECT_LT(rssFine - rssPrima, 64 * 1024);
}

}  // namespace
