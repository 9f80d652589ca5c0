#ifndef FRAMEWORK_TEST_GREETER_HPP
#define FRAMEWORK_TEST_GREETER_HPP

#include <string>

namespace framework_test {

/// Provided by the test bundle with prototype scope.
class Greeter {
public:
    virtual ~Greeter() = default;
    /// "hello" while the log service is bound.
    virtual std::string Greet() const = 0;
};

/// Provided by the test bundle with singleton scope.
class Counter {
public:
    virtual ~Counter() = default;
    virtual int Next() = 0;
};

}  // namespace framework_test

#endif
