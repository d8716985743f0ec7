// The HTTP side's answers over a database connection of its own, so that its reads never
// wait behind the run loop's writes. A read the database refuses or lets time out (a lock
// held too long, a server away) is a 503 with Retry-After; an outage of reads is logged
// once when it begins and once when it ends.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "sorveglianza/deposito/archivio.hpp"
#include "sorveglianza/deposito/notifiche.hpp"
#include "sorveglianza/lavori/episodio.hpp"
#include "sorveglianza/lavori/regola.hpp"
#include "sorveglianza/servizio/servizio_http.hpp"

namespace zorarezo::sorveglianza {

class lettureAPI {
  public:
    lettureAPI(std::unique_ptr<archivio> a, const codaNotifiche* notifiche,
               std::span<const regola> regole, std::function<void(std::string_view)> log);

    rispostaHTTP rispondi(std::string_view metodo, std::string_view bersaglio);

  private:
    std::unique_ptr<archivio> a_;
    const codaNotifiche* notifiche_;
    std::span<const regola> regole_;
    std::function<void(std::string_view)> log_;
    std::mutex mutex_;  // the episode's state, whichever thread answers
    episodio guasto_{"the API's database reads"};
};

}  // namespace zorarezo::sorveglianza
