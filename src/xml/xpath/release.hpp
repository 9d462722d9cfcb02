// Releasing nested values with constant stack. A value's destructor hands its
// parts to release_flat: they are destroyed at once when no release is under
// way on the thread, else queued and destroyed by the release that is, one at
// a time, so that a value nested 100,000 levels deep unwinds in a loop.
#pragma once

#include <memory>
#include <new>
#include <tuple>
#include <utility>

namespace korvane_xml::xpath {

namespace release_detail {

struct Part {
  virtual ~Part() = default;
};

template <class T>
struct Held final : Part {
  explicit Held(T v) : value(std::move(v)) {}
  T value;
};

bool releasing();
void defer(std::unique_ptr<Part> part);

// Marks a release under way while it lives; at its end destroys what was queued.
class Release {
 public:
  Release();
  ~Release();
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
};

}  // namespace release_detail

template <class... T>
void release_flat(T&... parts) noexcept {
  using Parts = std::tuple<T...>;
  if (release_detail::releasing()) {
    try {
      release_detail::defer(std::make_unique<release_detail::Held<Parts>>(Parts(std::move(parts)...)));
    } catch (const std::bad_alloc&) {
      // Not queued: the owner's destructor releases them in place.
    }
    return;
  }
  release_detail::Release release;
  Parts dying(std::move(parts)...);
}

}  // namespace korvane_xml::xpath
