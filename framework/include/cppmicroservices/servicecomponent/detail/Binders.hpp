#ifndef CPPMICROSERVICES_SERVICECOMPONENT_DETAIL_BINDERS_HPP
#define CPPMICROSERVICES_SERVICECOMPONENT_DETAIL_BINDERS_HPP

#include <cppmicroservices/GlobalConfig.h>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace cppmicroservices {
namespace service {
namespace component {
namespace detail {

/// Binds the service(s) of one reference, not injected into the constructor, to a component
/// object of class T. The three pairs of methods take the service from a service reference (a
/// service arriving or leaving while the object lives), from the component context (all of the
/// reference's services, when the object is made or dropped), or as it is.
/// Distinct objects: safe. Shared objects: safe when T's methods are.
template <class T>
class Binder {
public:
    Binder(const std::string& refName, const std::string& refType)
        : refName_(refName), refType_(refType) {}
    virtual ~Binder() = default;

    virtual void Bind(cppmicroservices::BundleContext bc,
                      const cppmicroservices::ServiceReferenceBase& sRef,
                      const std::shared_ptr<T>& comp) = 0;
    virtual void UnBind(cppmicroservices::BundleContext bc,
                        const cppmicroservices::ServiceReferenceBase& sRef,
                        const std::shared_ptr<T>& comp) = 0;
    virtual void Bind(const std::shared_ptr<ComponentContext>& ctxt,
                      const std::shared_ptr<T>& comp) = 0;
    virtual void Unbind(const std::shared_ptr<ComponentContext>& ctxt,
                        const std::shared_ptr<T>& comp) = 0;
    virtual void Bind(const std::shared_ptr<void>& serv, const std::shared_ptr<T>& comp) = 0;
    virtual void Unbind(const std::shared_ptr<void>& serv, const std::shared_ptr<T>& comp) = 0;

    std::string GetReferenceName() { return refName_; }
    /// The reference's interface name.
    std::string GetReferenceType() { return refType_; }

private:
    std::string refName_;
    std::string refType_;
};

/// A static reference's binder: its service never changes while the object lives (the runtime
/// makes a new object instead), so every binding call is an error.
template <class T, class R>
class StaticBinder final : public Binder<T> {
public:
    explicit StaticBinder(const std::string& refName)
        : Binder<T>(refName, us_service_interface_iid<R>()) {}

    void Bind(cppmicroservices::BundleContext, const cppmicroservices::ServiceReferenceBase&,
              const std::shared_ptr<T>&) override {
        Refuse();
    }
    void UnBind(cppmicroservices::BundleContext, const cppmicroservices::ServiceReferenceBase&,
                const std::shared_ptr<T>&) override {
        Refuse();
    }
    void Bind(const std::shared_ptr<ComponentContext>&, const std::shared_ptr<T>&) override {
        Refuse();
    }
    void Unbind(const std::shared_ptr<ComponentContext>&, const std::shared_ptr<T>&) override {
        Refuse();
    }
    void Bind(const std::shared_ptr<void>&, const std::shared_ptr<T>&) override { Refuse(); }
    void Unbind(const std::shared_ptr<void>&, const std::shared_ptr<T>&) override { Refuse(); }

private:
    [[noreturn]] static void Refuse() {
        throw std::runtime_error("Static dependency must not change at runtime");
    }
};

/// A reference bound through the component's own bind and unbind functions, called with each
/// service (null where the context has none).
template <class T, class R>
class DynamicBinder final : public Binder<T> {
public:
    using BindFuncT = std::function<void(T*, const std::shared_ptr<R>&)>;
    using UnbindFuncT = std::function<void(T*, const std::shared_ptr<R>&)>;

    DynamicBinder(const std::string& refName, BindFuncT bindFPtr, UnbindFuncT unbindFPtr)
        : Binder<T>(refName, us_service_interface_iid<R>()),
          bind_(std::move(bindFPtr)),
          unbind_(std::move(unbindFPtr)) {}

    /// @throws std::runtime_error when sRef is not a reference to an R.
    void Bind(cppmicroservices::BundleContext bc,
              const cppmicroservices::ServiceReferenceBase& sRef,
              const std::shared_ptr<T>& comp) override {
        bind_(comp.get(), ServiceOf(bc, sRef));
    }
    /// @throws std::runtime_error when sRef is not a reference to an R.
    void UnBind(cppmicroservices::BundleContext bc,
                const cppmicroservices::ServiceReferenceBase& sRef,
                const std::shared_ptr<T>& comp) override {
        unbind_(comp.get(), ServiceOf(bc, sRef));
    }
    void Bind(const std::shared_ptr<ComponentContext>& ctxt,
              const std::shared_ptr<T>& comp) override {
        bind_(comp.get(), ctxt->template LocateService<R>(this->GetReferenceName()));
    }
    void Unbind(const std::shared_ptr<ComponentContext>& ctxt,
                const std::shared_ptr<T>& comp) override {
        unbind_(comp.get(), ctxt->template LocateService<R>(this->GetReferenceName()));
    }
    void Bind(const std::shared_ptr<void>& serv, const std::shared_ptr<T>& comp) override {
        bind_(comp.get(), std::static_pointer_cast<R>(serv));
    }
    void Unbind(const std::shared_ptr<void>& serv, const std::shared_ptr<T>& comp) override {
        unbind_(comp.get(), std::static_pointer_cast<R>(serv));
    }

private:
    static std::shared_ptr<R> ServiceOf(cppmicroservices::BundleContext& bc,
                                        const cppmicroservices::ServiceReferenceBase& sRef) {
        const cppmicroservices::ServiceReference<R> typed(sRef);
        if (!typed) {
            throw std::runtime_error("Invalid service reference");
        }
        return bc.template GetService<R>(typed);
    }

    BindFuncT bind_;
    UnbindFuncT unbind_;
};

}  // namespace detail
}  // namespace component
}  // namespace service
}  // namespace cppmicroservices

#endif
