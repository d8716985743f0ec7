// A fault that lasts, such as a database away for an hour: said once when it begins and
// once when it ends, however many operations meet it in between, so that the log shows
// the outage rather than drowning in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorarezo::sorveglianza {

class episodio {
  public:
    // `cosa` names what fails ("storage", "the API's reads").
    explicit episodio(std::string cosa) : cosa_(std::move(cosa)) {}

    // The line to log when this failure begins an episode; nothing while one lasts.
    std::optional<std::string> guasto(std::string_view errore);
    // The line to log when this success ends an episode.
    std::optional<std::string> ripresa();
    bool inCorso() const { return falliti_ > 0; }

  private:
    std::string cosa_;
    std::int64_t falliti_ = 0;
};

}  // namespace zorarezo::sorveglianza
