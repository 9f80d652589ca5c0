#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

/// HTTP header fields in the order they were received or are to be sent, with
/// case-insensitive lookup by name. Duplicates are kept.
/// Distinct objects: safe. Shared objects: safe for const access.
class Headers {
public:
    using Field = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Field>::const_iterator;

    Headers() = default;
    Headers(std::initializer_list<Field> fields) : fields_(fields) {}

    void add(std::string name, std::string value);
    /// Removes every field of that name.
    void remove(std::string_view name);

    bool has(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    /// The first field of that name.
    std::optional<std::string> get(std::string_view name) const;
    /// The first field of that name, or the empty text.
    std::string value(std::string_view name) const { return get(name).value_or(std::string()); }
    std::vector<std::string> getAll(std::string_view name) const;

    const std::vector<Field>& fields() const noexcept { return fields_; }
    const_iterator begin() const noexcept { return fields_.begin(); }
    const_iterator end() const noexcept { return fields_.end(); }
    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }

    friend bool operator==(const Headers& a, const Headers& b) { return a.fields_ == b.fields_; }

private:
    std::vector<Field> fields_;
};

/// ASCII case-insensitive comparison, as header names and tokens are compared.
bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept;

/// Whether a comma-separated header value (such as Connection or Transfer-Encoding) lists
/// the token, ignoring case.
bool hasToken(std::string_view headerValue, std::string_view token) noexcept;

}  // namespace testsupport
