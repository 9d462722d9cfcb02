// One visitor for std::visit made of several lambdas, one per alternative.
#pragma once

namespace korvane_xml {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace korvane_xml
