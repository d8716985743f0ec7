// The TLS side of HTTPS: the operator's certificate and key, or a self-signed pair made
// in memory at start for a demo. Only HTTP/1.1 is spoken, and ALPN says so.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <string>
#include <vector>

namespace zorarezo::server {

// The names a self-signed certificate is made out to.
struct nomiCertificato {
    std::string comune;
    std::vector<std::string> dns;
    std::vector<boost::asio::ip::address> ip;
};

// The node and host names that can stand in a DNS name, and the listen address, or the
// loopback addresses for a wildcard one, where a client on this host would connect.
nomiCertificato nomiPerAscolto(const std::string& nodo, const std::string& host,
                               const boost::asio::ip::address& ascolto);

// Throws std::runtime_error with a readable reason when the files cannot be used. The
// names are used only when no certificate is given.
boost::asio::ssl::context contestoTLS(const std::string& certificato, const std::string& chiave,
                                      const nomiCertificato& nomi);

// "sha256//" and the base64 SHA-256 of the served certificate's DER SubjectPublicKeyInfo:
// what a client pins to trust a self-signed certificate that changes at every start.
std::string pinChiavePubblica(boost::asio::ssl::context& contesto);

// The served certificate (the first of a chain) in PEM.
std::string certificatoPEM(boost::asio::ssl::context& contesto);

}  // namespace zorarezo::server
