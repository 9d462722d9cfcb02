// Asio's compiled part, built once for the whole program: every file that uses
// Asio is compiled with BOOST_ASIO_SEPARATE_COMPILATION (korvane_repo sets it
// for all that link it), so none of them compiles it again.
#include <boost/asio/impl/src.hpp>
