/*
 * Wraps one Type value, fixed by the constructor and read back through GetType; there is no
 * default constructor, so an event cannot exist without a type.
 */
#ifndef CPPMICROSERVICES_FRAMEWORKEVENT_H
#define CPPMICROSERVICES_FRAMEWORKEVENT_H

#include <cppmicroservices/GlobalConfig.h>

#include <cstdint>

namespace cppmicroservices {

/// The outcome of Framework::WaitForStop.
class FrameworkEvent {
public:
    // Each value is a distinct bit, so a mask can hold several: 0x10 | 0x40 gives 0x50.
    enum Type : uint32_t {
        FRAMEWORK_STARTED = 0x01,
        FRAMEWORK_ERROR = 0x02,
        FRAMEWORK_WARNING = 0x04,
        FRAMEWORK_INFO = 0x08,
        FRAMEWORK_STOPPED = 0x10,
        FRAMEWORK_STOPPED_UPDATE = 0x20,
        FRAMEWORK_WAIT_TIMEDOUT = 0x40,
    };

    explicit FrameworkEvent(Type type) noexcept : type_(type) {}
    Type GetType() const noexcept { return type_; }

private:
    Type type_;
};

}  // namespace cppmicroservices

#endif
