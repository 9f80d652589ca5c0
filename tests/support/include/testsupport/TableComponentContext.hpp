#pragma once

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace testsupport {

/// A component context that answers LocateService by reference name from a table, as the DS
/// runtime would from bound services, and records each lookup (name, interface) it was asked.
/// For a component driven by hand; it belongs to no bundle and has no properties.
/// Distinct objects: safe. Shared objects: unsafe.
class TableComponentContext final : public cppmicroservices::service::component::ComponentContext {
public:
    std::map<std::string, std::shared_ptr<void>> services;
    mutable std::vector<std::pair<std::string, std::string>> lookups;

    std::unordered_map<std::string, cppmicroservices::Any> GetProperties() const override {
        return {};
    }
    cppmicroservices::BundleContext GetBundleContext() const override { return {}; }
    cppmicroservices::Bundle GetUsingBundle() const override { return {}; }
    void EnableComponent(const std::string&) override {}
    void DisableComponent(const std::string&) override {}
    cppmicroservices::ServiceReferenceBase GetServiceReference() const override {
        return cppmicroservices::ServiceReferenceU();
    }

protected:
    std::shared_ptr<void> LocateService(const std::string& name,
                                        const std::string& type) const override {
        lookups.emplace_back(name, type);
        const auto it = services.find(name);
        return it == services.end() ? nullptr : it->second;
    }
    std::vector<std::shared_ptr<void>> LocateServices(const std::string& name,
                                                      const std::string& type) const override {
        auto service = LocateService(name, type);
        return service ? std::vector<std::shared_ptr<void>>{std::move(service)}
                       : std::vector<std::shared_ptr<void>>{};
    }
};

}  // namespace testsupport
