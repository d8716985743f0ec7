// The TLS side of HTTPS: the operator's certificate and key, or a self-signed pair made
// in memory at start for a demo. Only HTTP/1.1 is spoken, and ALPN says so.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace zorarezo::server {

// Throws std::runtime_error with a readable reason when the files cannot be used.
boost::asio::ssl::context contestoTLS(const std::string& certificato, const std::string& chiave,
                                      const std::string& nomeComune);

}  // namespace zorarezo::server
