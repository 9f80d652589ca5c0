#ifndef CPPMICROSERVICES_ANY_H
#define CPPMICROSERVICES_ANY_H

#include <cppmicroservices/GlobalConfig.h>

#include <any>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace cppmicroservices {

/// Thrown by any_cast on a type mismatch.
class BadAnyCastException : public std::bad_cast {
public:
    const char* what() const noexcept override { return "cppmicroservices::BadAnyCastException"; }
};

namespace detail {

template <class T>
std::string AnyToString(const std::any& value) {
    const T& v = std::any_cast<const T&>(value);
    if constexpr (std::is_same_v<T, std::string>) {
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
        std::ostringstream out;
        out << v;
        return out.str();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        std::string text = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            text += (i ? "," : "") + v[i];
        }
        return text + "]";
    } else {
        return typeid(T).name();
    }
}

// String literals are stored as std::string so that any_cast<std::string> finds them.
template <class V>
using AnyStored = std::conditional_t<std::is_same_v<std::decay_t<V>, const char*> ||
                                         std::is_same_v<std::decay_t<V>, char*>,
                                     std::string, std::decay_t<V>>;

}  // namespace detail

/// A copyable container for a value of any copyable type, used for service properties and
/// framework configuration.
/// Distinct objects: safe. Shared objects: safe for concurrent reads.
class Any {
public:
    Any() = default;

    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, Any>>>
    Any(V&& value)  // NOLINT: implicit like the values it stands for
        : value_(detail::AnyStored<V>(std::forward<V>(value))),
          toString_(&detail::AnyToString<detail::AnyStored<V>>) {}

    bool Empty() const noexcept { return !value_.has_value(); }
    const std::type_info& Type() const noexcept { return value_.type(); }

    /// The value as text (strings as they are, numbers in decimal, bools as true/false).
    /// @throws std::logic_error when empty.
    std::string ToString() const {
        if (Empty()) {
            throw std::logic_error("cppmicroservices::Any::ToString on an empty Any");
        }
        return toString_(value_);
    }
    std::string ToStringNoExcept() const noexcept try {
        return Empty() ? std::string() : toString_(value_);
    } catch (...) {
        return {};
    }

    Any& Swap(Any& other) noexcept {
        value_.swap(other.value_);
        std::swap(toString_, other.toString_);
        return *this;
    }

private:
    template <class V>
    friend const V* any_cast(const Any* operand) noexcept;

    std::any value_;
    std::string (*toString_)(const std::any&) = nullptr;
};

template <class V>
const V* any_cast(const Any* operand) noexcept {
    return operand ? std::any_cast<V>(&operand->value_) : nullptr;
}

template <class V>
V* any_cast(Any* operand) noexcept {
    return const_cast<V*>(any_cast<V>(static_cast<const Any*>(operand)));
}

/// @throws BadAnyCastException when the held type is not exactly V.
template <class V>
V any_cast(const Any& operand) {
    using Plain = std::remove_cv_t<std::remove_reference_t<V>>;
    const Plain* value = any_cast<Plain>(&operand);
    if (!value) {
        throw BadAnyCastException();
    }
    return *value;
}

}  // namespace cppmicroservices

#endif
