#ifndef CPPMICROSERVICES_SERVICECOMPONENT_DETAIL_COMPONENTINSTANCEIMPL_HPP
#define CPPMICROSERVICES_SERVICECOMPONENT_DETAIL_COMPONENTINSTANCEIMPL_HPP

#include <cppmicroservices/GlobalConfig.h>

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>
#include <cppmicroservices/servicecomponent/detail/Binders.hpp>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace cppmicroservices {
namespace service {
namespace component {
namespace detail {

template <class T, class = void>
struct HasActivate : std::false_type {};
template <class T>
struct HasActivate<T, std::void_t<decltype(std::declval<T&>().Activate(
                          std::declval<const std::shared_ptr<ComponentContext>&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasDeactivate : std::false_type {};
template <class T>
struct HasDeactivate<T, std::void_t<decltype(std::declval<T&>().Deactivate(
                            std::declval<const std::shared_ptr<ComponentContext>&>()))>>
    : std::true_type {};

/// What every component instance of class T providing InterfaceTuple does, whatever its
/// constructor takes.
template <class T, class InterfaceTuple>
class ComponentInstanceImplBase : public ComponentInstance {
public:
    /// Only references with a binder are known by name: an injected reference has none, so
    /// binding it by name fails like an unknown name.
    explicit ComponentInstanceImplBase(const std::vector<std::shared_ptr<Binder<T>>>& binders)
        : refBinders_(binders) {
        for (std::size_t i = 0; i < refBinders_.size(); ++i) {
            refIndex_.emplace(refBinders_[i]->GetReferenceName(), i);
        }
    }

    void UnbindReferences() override {
        for (const auto& binder : refBinders_) {
            binder->Unbind(mContext, mServiceImpl);
        }
    }

    void Activate() override {
        if constexpr (HasActivate<T>::value) {
            mServiceImpl->Activate(mContext);
        }
    }

    void Deactivate() override {
        if constexpr (HasDeactivate<T>::value) {
            mServiceImpl->Deactivate(mContext);
        }
    }

    void Modified() override {}

    /// @throws std::out_of_range ("map::at") for a name without a binder.
    void InvokeBindMethod(const std::string& refName,
                          const cppmicroservices::ServiceReferenceBase& sRef) override {
        refBinders_.at(refIndex_.at(refName))
            ->Bind(mContext->GetBundleContext(), sRef, mServiceImpl);
    }

    /// @throws std::out_of_range ("map::at") for a name without a binder.
    void InvokeUnbindMethod(const std::string& refName,
                            const cppmicroservices::ServiceReferenceBase& sRef) override {
        refBinders_.at(refIndex_.at(refName))
            ->UnBind(mContext->GetBundleContext(), sRef, mServiceImpl);
    }

    cppmicroservices::InterfaceMapPtr GetInterfaceMap() override {
        return MakeMap(std::make_index_sequence<std::tuple_size_v<InterfaceTuple>>{});
    }

    std::shared_ptr<T> GetInstance() const { return mServiceImpl; }
    std::shared_ptr<ComponentContext> GetComponentContext() const { return mContext; }

protected:
    void BindReferences() {
        for (const auto& binder : refBinders_) {
            binder->Bind(mContext, mServiceImpl);
        }
    }

    std::shared_ptr<ComponentContext> mContext;
    std::shared_ptr<T> mServiceImpl;

private:
    template <std::size_t... I>
    cppmicroservices::InterfaceMapPtr MakeMap(std::index_sequence<I...>) const {
        if constexpr (sizeof...(I) == 0) {
            return std::make_shared<cppmicroservices::InterfaceMap>();
        } else {
            if (!mServiceImpl) {
                return std::make_shared<cppmicroservices::InterfaceMap>();
            }
            return cppmicroservices::MakeInterfaceMap<std::tuple_element_t<I, InterfaceTuple>...>(
                mServiceImpl);
        }
    }

    std::vector<std::shared_ptr<Binder<T>>> refBinders_;
    std::map<std::string, std::size_t> refIndex_;
};

/// The component instance a bundle's NewInstance_<class> entry point returns: makes one T from
/// the services of CtorInjectedRefs (located by the names in staticRefNames, in that order),
/// provides it under every interface of InterfaceTuple, and calls T::Activate / T::Deactivate
/// (const std::shared_ptr<ComponentContext>&) only where T declares them.
/// Distinct objects: safe. Shared objects: unsafe.
template <class T, class InterfaceTuple = std::tuple<>, class... CtorInjectedRefs>
class ComponentInstanceImpl final : public ComponentInstanceImplBase<T, InterfaceTuple> {
public:
    explicit ComponentInstanceImpl(
        const std::array<std::string, sizeof...(CtorInjectedRefs)> staticRefNames = {},
        const std::vector<std::shared_ptr<Binder<T>>>& binders = {})
        : ComponentInstanceImplBase<T, InterfaceTuple>(binders), staticRefNames_(staticRefNames) {}

    void CreateInstanceAndBindReferences(const std::shared_ptr<ComponentContext>& ctx) override {
        this->mContext = ctx;
        this->mServiceImpl = Create(ctx, std::index_sequence_for<CtorInjectedRefs...>{});
        this->BindReferences();
    }

private:
    template <std::size_t... I>
    std::shared_ptr<T> Create(const std::shared_ptr<ComponentContext>& ctx,
                              std::index_sequence<I...>) const {
        static_cast<void>(ctx);  // unused when nothing is injected
        return std::make_shared<T>(
            ctx->template LocateService<CtorInjectedRefs>(staticRefNames_[I])...);
    }

    std::array<std::string, sizeof...(CtorInjectedRefs)> staticRefNames_;
};

}  // namespace detail
}  // namespace component
}  // namespace service
}  // namespace cppmicroservices

#endif
