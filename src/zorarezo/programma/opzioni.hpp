// The command line: the options with one or two leading dashes, values after '=' or in
// the next argument, and the usage listing shown with every mistake.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorarezo {

struct opzioni {
    std::string server;
    std::int64_t flussi = 0;   // below 1: as many as the machine suits
    std::int64_t tempo = 10;   // seconds per direction
    double riscaldamento = 2;  // seconds left out of the rate at the start
    bool soloDownload = false;
    bool soloUpload = false;
    bool json = false;
    std::string modo = "auto";
    std::int64_t banda = 100;  // Mbit/s of the UDP test
    bool insicuro = false;
    bool versione = false;
    bool carico = false;          // latency under load during the throughput test
    std::string flotta;           // a fleet list to choose the server from
    bool serverIndicato = false;  // -server was given, not taken from the default
    std::string certificatiCA;    // PEM file of the certificates to trust
    bool soloIPv4 = false;
    bool soloIPv6 = false;
    std::string sorgente;  // local address to leave from
    std::string pin;       // sha256//BASE64 of the public key the server must have

    friend bool operator==(const opzioni&, const opzioni&) = default;
};

struct esitoOpzioni {
    enum class tipo { procedi, aiuto, errore } esito = tipo::procedi;
    opzioni valori;
    // For aiuto the usage listing; for errore the message line followed by the usage
    // listing. Meant for standard error in one write.
    std::string diagnosi;
};

// programma is the program's path as invoked; argomenti are the arguments after it.
// Reading stops at the first argument that is not an option and after "--"; what follows
// is ignored. The first mistake ends the reading.
esitoOpzioni leggiOpzioni(std::string_view programma, std::span<const std::string_view> argomenti,
                          std::string_view serverPredefinito);

std::string elencoUso(std::string_view programma, std::string_view serverPredefinito);

}  // namespace zorarezo
