// A PostgreSQL 15 cluster of the test's own, on a Unix socket in a temporary directory,
// which the test may stop, start and restart without disturbing the stage's shared one.
// PostgreSQL refuses to run as root; as root the cluster belongs to the postgres user.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "processo.hpp"

namespace prova {

class postgresProprio {
  public:
    static constexpr const char* binari = "/usr/lib/postgresql/15/bin";

    static bool disponibile() { return std::filesystem::exists(std::string(binari) + "/pg_ctl"); }

    postgresProprio() {
        char modello[] = "/tmp/zorarezo_pg_XXXXXX";
        if (::mkdtemp(modello) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = modello;
        if (::geteuid() == 0) {
            const passwd* p = ::getpwnam("postgres");
            if (p == nullptr) throw std::runtime_error("no postgres user to run the cluster as");
            if (::chown(dir_.c_str(), p->pw_uid, p->pw_gid) != 0) throw std::runtime_error("chown");
            come_ = {"runuser", "-u", "postgres", "--"};
        }
        comando({std::string(binari) + "/initdb", "-D", dir_ + "/dati", "-A", "trust", "-U",
                 "zorarezo", "--no-sync"});
        avvia();
    }
    ~postgresProprio() {
        esegui(conCome({std::string(binari) + "/pg_ctl", "-D", dir_ + "/dati", "-m", "immediate",
                        "-w", "stop"}),
               "", std::chrono::seconds(30));
        std::filesystem::remove_all(dir_);
    }
    postgresProprio(const postgresProprio&) = delete;
    postgresProprio& operator=(const postgresProprio&) = delete;

    void avvia() {
        comando({std::string(binari) + "/pg_ctl", "-D", dir_ + "/dati", "-l", dir_ + "/registro",
                 "-w", "-t", "60", "-o",
                 "-k " + dir_ + " -c listen_addresses= -p 5432 -c fsync=off", "start"});
    }
    void ferma() {
        comando(
            {std::string(binari) + "/pg_ctl", "-D", dir_ + "/dati", "-m", "fast", "-w", "stop"});
    }
    // A fast restart: every session is ended, as an operator's restart does.
    void riavvia() {
        ferma();
        avvia();
    }

    std::string uri(const std::string& database = "postgres") const {
        return "postgresql:///" + database + "?host=" + dir_ + "&port=5432&user=zorarezo";
    }
    std::string paroleChiave(const std::string& database = "postgres") const {
        return "host=" + dir_ + " port=5432 user=zorarezo dbname=" + database;
    }

  private:
    std::vector<std::string> conCome(std::vector<std::string> a) const {
        a.insert(a.begin(), come_.begin(), come_.end());
        return a;
    }
    void comando(std::vector<std::string> a) {
        const auto e = esegui(conCome(std::move(a)), "", std::chrono::seconds(90));
        if (e.stato != 0) {
            throw std::runtime_error("PostgreSQL command failed (" + std::to_string(e.stato) +
                                     "): " + e.uscita);
        }
    }

    std::string dir_;
    std::vector<std::string> come_;
};

}  // namespace prova
