#include "server/stato/arresto.hpp"

#include <sys/socket.h>

#include <utility>

namespace zorarezo::server {

arresto::iscrizione::iscrizione(iscrizione&& altra) noexcept
    : a_(std::exchange(altra.a_, nullptr)), fd_(altra.fd_) {}

arresto::iscrizione& arresto::iscrizione::operator=(iscrizione&& altra) noexcept {
    if (this != &altra) {
        lascia();
        a_ = std::exchange(altra.a_, nullptr);
        fd_ = altra.fd_;
    }
    return *this;
}

void arresto::iscrizione::lascia() {
    if (a_ != nullptr) {
        std::lock_guard blocco(a_->mutex_);
        a_->aperti_.erase(fd_);
        a_ = nullptr;
    }
}

arresto::iscrizione arresto::iscrivi(int fd) {
    std::lock_guard blocco(mutex_);
    if (tagliato()) {
        tronca(fd);
    }
    aperti_.insert(fd);
    return iscrizione(this, fd);
}

void arresto::taglia() {
    std::lock_guard blocco(mutex_);
    tagliato_ = true;
    for (const int fd : aperti_) {
        tronca(fd);
    }
}

// What is left at the end of the drain ends with a reset when its socket closes: the
// kernel drops the queue rather than keep an orphan in FIN-WAIT-1 after the server has
// gone. Sessions keep this choice when they close (see `tagliato`).
void arresto::tronca(int fd) {
    const ::linger subito{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &subito, sizeof subito);
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace zorarezo::server
