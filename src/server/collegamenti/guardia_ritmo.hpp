// Watches a transfer's connection on the session's own strand and calls the session back
// once, when it stops earning its place (see `ritmo`). The session decides how to cut.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "server/decisioni/ritmo.hpp"

namespace zorarezo::server {

class guardiaRitmo {
  public:
    using azione = std::function<void(verdettoRitmo)>;

    // `esecutore` must be the strand the session runs on; `descrittore` stays open until
    // `ferma` or the destructor.
    guardiaRitmo(const boost::asio::any_io_executor& esecutore, int descrittore,
                 const regoleRitmo& regole, azione quando);
    ~guardiaRitmo() { ferma(); }
    guardiaRitmo(const guardiaRitmo&) = delete;
    guardiaRitmo& operator=(const guardiaRitmo&) = delete;

    // After this the action is never called. On the session's strand.
    void ferma();

  private:
    struct stato;
    static void guarda(const std::shared_ptr<stato>& s);

    std::shared_ptr<stato> stato_;
};

}  // namespace zorarezo::server
