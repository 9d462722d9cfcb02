// The compiled parts of Beast and of Asio's TLS layer, built once: the files that
// use them see BOOST_BEAST_SEPARATE_COMPILATION (korvane_remote sets it for all
// that link it) and BOOST_ASIO_SEPARATE_COMPILATION.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
