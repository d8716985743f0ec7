// Latency under load reduced to figures: percentiles, the increase over the idle line, the
// responsiveness in round trips per minute and a letter grade. Pure functions over samples
// in milliseconds, so every rule is checked from a table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zorarezo/base/statistiche.hpp"

namespace zorarezo {

// Mean of the samples that do not exceed the 95th percentile; 0 without samples.
double mediaTroncata(std::span<const double> campioni);

// What one throughput direction's probes brought back. `propri` are the round trips of the
// probes that do not open a connection (UDP echo, or pings on a kept-alive connection);
// the three stages are those of the probes that open one each, HTTP channel only. Every
// probe goes at a fixed rate, whatever came back, so each round trip is one sample of
// equal weight: a probe that waited for its answer would sample a long queue less often
// than a short one.
struct campioniCarico {
    std::vector<double> propri;
    std::vector<double> connessione;  // TCP connect
    std::vector<double> cifratura;    // TLS handshake; none over plain HTTP
    std::vector<double> richiesta;    // request sent to first byte of the answer
    bool estranee = false;            // the channel has connection-opening probes
    std::int64_t inviate = 0;         // probes whose fate is known: answered or lost
    std::int64_t perse = 0;           // no answer within the probe's limit, or a resend
    // Answered only after TCP resent a segment of the exchange: counted in perse too, and
    // in no figure. nullopt where the channel cannot tell (UDP, or a system that does not
    // report a connection's resends).
    std::optional<std::int64_t> ritrasmesse;
};

// Round trips per minute. HTTP channel: 60000 / (1/6·(TM(tcp) + TM(tls) + TM(http)) +
// 1/2·TM(self)), a missing TLS stage counting 0; raw channel: 60000 / TM(self). 0 when a
// component the channel has is missing.
double rpm(const campioniCarico& c);

enum class voto { Apiu, A, B, C, D, F };

// From the added latency in ms: A+ under 5, A under 30, B under 60, C under 200, D under
// 400, F from 400 on. Not a number grades F: nothing came back to grade.
voto votoDa(double aumento);
std::string_view testoVoto(voto v);
voto peggiore(voto a, voto b);

struct figureCarico {
    std::int64_t inviate = 0;
    std::int64_t perse = 0;
    bool risposte = false;  // at least one round trip came back; the figures need one
    double mediana = 0;     // ms
    double p90 = 0;
    double p99 = 0;
    double riposo = 0;   // the idle median the increase is taken from, ms
    double aumento = 0;  // loaded median less the idle median, ms
    double rpm = 0;      // 0 when it cannot be computed
    voto v = voto::F;    // a direction whose every probe got lost grades F
    // As in campioniCarico.
    std::optional<std::int64_t> ritrasmesse;
};

figureCarico riassumiCarico(const campioniCarico& c, double medianaRiposo);

}  // namespace zorarezo
