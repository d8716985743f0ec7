// One attempt at delivering a notification, over a webhook or through a command. Each is
// bounded in time and ends soon after `fermo` is set, so that stopping the watcher never
// waits on a receiver that does not answer or a command that does not end.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zorarezo::sorveglianza {

// POSTs `corpo` with the header lines `intestazioni` ("Name: value"); true on a 2xx answer.
// Redirects are not followed.
bool inviaWebhook(const std::string& url, const std::string& corpo,
                  const std::vector<std::string>& intestazioni, std::chrono::milliseconds limite,
                  const std::atomic<bool>& fermo);

// Runs argv without a shell, with `env` as its whole environment and no descriptor of the
// watcher's beyond the standard three; true when it exits with status 0. Killed at `limite`
// or when `fermo` is set.
bool eseguiComando(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::milliseconds limite, const std::atomic<bool>& fermo);

// Scheme and host of a webhook's URL, for the logs: its path and query often carry its token.
std::string soloOspite(std::string_view url);

// The URL without user:password@, for a text a person reads elsewhere (a chat, a log).
std::string senzaCredenziali(std::string_view url);

}  // namespace zorarezo::sorveglianza
