/*
 * Provides the Gather instantiations that the header's extern template declarations leave
 * undefined.
 */
#include "repo/store/remote/websocket/stream.hpp"

namespace korvane_repo::store::remote::websocket::detail {

template class Gather<PlainStream>;
template class Gather<TlsStream>;

}  // namespace korvane_repo::store::remote::websocket::detail
