// Names every network file of the server shares. Errors come back as values
// (`comeTupla`): a peer that goes away is the normal end of a session, not an exception.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorarezo {
inline namespace comune {

namespace net = boost::asio;

inline constexpr auto comeTupla = net::as_tuple(net::use_awaitable);

template <class T = void>
using compito = net::awaitable<T>;

}  // namespace comune
}  // namespace zorarezo
