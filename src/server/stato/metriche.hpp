// The server's counters, read by the metrics endpoint. Atomics only: every session adds
// to them from its own thread, and a scrape never stops one.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "server/decisioni/esiti.hpp"
#include "server/stato/registro.hpp"

namespace zorarezo::server {

enum class scartoUDP : unsigned char {
    senzaGettone,
    freno,
    tabellaPiena,
    malformato,
    portaVietata
};
inline constexpr std::size_t Scarti = 5;
inline constexpr std::array<std::string_view, Scarti> NomiScarto{
    "no_token", "rate_limit", "table_full", "malformed", "forbidden_port"};

class istogramma {
  public:
    static constexpr std::size_t LimitiMassimi = 12;
    explicit istogramma(std::span<const double> limiti);

    void osserva(double valore);

    std::span<const double> limiti() const { return {limiti_.data(), quanti_}; }
    // Counts up to and including each limit, then the total: as the text format wants.
    std::array<std::uint64_t, LimitiMassimi + 1> cumulati() const;
    double somma() const { return somma_.load(std::memory_order_relaxed); }

  private:
    std::array<double, LimitiMassimi> limiti_{};
    std::size_t quanti_ = 0;
    std::array<std::atomic<std::uint64_t>, LimitiMassimi + 1> conteggi_{};
    std::atomic<double> somma_{0};
};

// What the process itself shows: read from /proc at each scrape.
struct datiProcesso {
    std::uint64_t descrittoriAperti = 0;
    std::uint64_t memoriaResidente = 0;
    double avvioUnix = 0;
    std::uint64_t righeLogPerse = 0;  // the log writer's, passed in by the caller
};

datiProcesso leggiProcesso(std::chrono::system_clock::time_point avvio);

class metriche {
  public:
    metriche();

    void avviata(genereProva g, versoProva v);
    void conclusa(const prova& p);  // the end of an avviata transfer, or a short exchange
    void rifiutata(genereProva g, motivoRifiuto m);
    void scartato(scartoUDP s);
    void strettaTLS(bool riuscita);
    void sbagliata(genereProva g, erroreRichiesta e);  // a failed handshake among them
    void fineInCorso();

    std::int64_t inCorso() const { return inCorso_.load(std::memory_order_relaxed); }

    // The Prometheus text exposition of everything above and of `processo`.
    std::string testo(const datiProcesso& processo) const;

  private:
    using contatore = std::atomic<std::uint64_t>;
    std::array<std::array<contatore, Versi>, Generi> avviate_{};
    std::array<std::array<std::array<contatore, Fini>, Versi>, Generi> concluse_{};
    std::array<std::array<contatore, Motivi>, Generi> rifiutate_{};
    std::array<contatore, Generi> inviati_{};
    std::array<contatore, Generi> ricevuti_{};
    std::array<contatore, Scarti> scarti_{};
    std::array<std::array<contatore, Errori>, 2> sbagliate_{};  // http and https
    contatore strette_{0};
    contatore stretteFallite_{0};
    std::atomic<std::int64_t> inCorso_{0};
    std::array<istogramma, Generi> durate_;
    std::array<istogramma, Generi> velocita_;
};

}  // namespace zorarezo::server
