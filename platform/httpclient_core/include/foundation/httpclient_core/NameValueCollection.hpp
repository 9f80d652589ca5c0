#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation::httpclient_core {

/// An ordered multi-map of names to values: iteration is in insertion order, names compare
/// without regard to ASCII letter case, and a name may occur more than once.
/// Distinct objects: safe. Shared objects: safe for const access.
class NameValueCollection {
public:
    using value_type = std::pair<std::string, std::string>;
    using const_iterator = std::vector<value_type>::const_iterator;

    NameValueCollection() = default;
    /// @throws std::invalid_argument as add() does.
    NameValueCollection(std::initializer_list<value_type> entries);

    /// Appends an entry. Names must be non-empty HTTP tokens; values must not contain CR, LF
    /// or NUL, so that no entry can inject a line into a message head.
    /// @throws std::invalid_argument for an invalid name or value.
    void add(std::string name, std::string value);
    /// Replaces every entry of that name by one entry, at the position of the first.
    /// @throws std::invalid_argument as add() does.
    void set(std::string name, std::string value);
    /// Removes every entry of that name; returns how many were removed.
    std::size_t remove(std::string_view name);

    bool has(std::string_view name) const noexcept;
    /// The first value of that name.
    std::optional<std::string> get(std::string_view name) const;
    std::vector<std::string> getAll(std::string_view name) const;

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void clear() noexcept { entries_.clear(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

    /// True when the name is a valid HTTP token (RFC 9110 tchar).
    static bool isValidName(std::string_view name) noexcept;
    /// True when the value has no CR, LF or NUL.
    static bool isValidValue(std::string_view value) noexcept;
    /// ASCII case-insensitive equality.
    static bool namesEqual(std::string_view a, std::string_view b) noexcept;

    friend bool operator==(const NameValueCollection& a, const NameValueCollection& b);

protected:
    // Appends an entry that a caller has already validated.
    void append(std::string name, std::string value) {
        entries_.emplace_back(std::move(name), std::move(value));
    }
    std::vector<value_type>& entries() noexcept { return entries_; }

private:
    std::vector<value_type> entries_;
};

}  // namespace foundation::httpclient_core
