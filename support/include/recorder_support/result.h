// Result<T, E>: a value or an error, for code where errors are values.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace recorder_support {

// Marks a value as a failure, so that `return err(x)` converts to the error side of a Result even
// when T and E are the same type.
template <class E>
struct Err {
    E error;
};

// Decay lets a literal through: err("text") gives Err<const char*>, which a Result with a
// std::string error then converts.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    requires std::is_constructible_v<E, F> Result(Err<F> e)
        : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Check ok() first: on an error the assert stops a debug build, and with NDEBUG std::get
    // throws std::bad_variant_access.
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & {
        assert(!ok());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

  private:
    // Index 0 is success and 1 is failure; access goes by index because T and E may be the same
    // type.
    std::variant<T, E> v_;
};

// Success without a value.
struct Unit {
    bool operator==(const Unit&) const = default;
};

template <class E>
using Status = Result<Unit, E>;

inline Unit ok_unit() {
    return {};
}

}  // namespace recorder_support
