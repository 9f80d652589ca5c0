#ifndef FRAMEWORK_TEST_PROBE_HPP
#define FRAMEWORK_TEST_PROBE_HPP

#include <string>

namespace framework_test {

/// Service the test registers; the test bundle's components report their life cycle to it.
class Probe {
public:
    virtual ~Probe() = default;
    virtual void Record(const std::string& event) = 0;
};

}  // namespace framework_test

#endif
