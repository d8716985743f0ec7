// The raw UDP port is shared between the main socket and each UDP download's socket,
// connected to its client. SO_REUSEPORT, unlike SO_REUSEADDR, lets only sockets of the
// same user join, so another local user cannot bind beside the server and read its
// clients' datagrams and tokens.
#pragma once

#include <sys/socket.h>

#include <boost/asio/socket_base.hpp>

namespace zorarezo::server {

using portaCondivisa = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

}  // namespace zorarezo::server
