#ifndef CPPMICROSERVICES_SERVICECOMPONENT_DETAIL_BINDERS_HPP
#define CPPMICROSERVICES_SERVICECOMPONENT_DETAIL_BINDERS_HPP

#include <cppmicroservices/GlobalConfig.h>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

#include <memory>
#include <string>
#include <utility>

namespace cppmicroservices {
namespace service {
namespace component {
namespace detail {

/// Binds the service(s) of one reference to a component object of class T through the
/// object's bind and unbind methods. References injected into the constructor have no binder.
/// Distinct objects: safe. Shared objects: safe when T's methods are.
template <class T>
class Binder {
public:
    explicit Binder(std::string refName) : refName_(std::move(refName)) {}
    virtual ~Binder() = default;

    const std::string& GetReferenceName() const noexcept { return refName_; }

    /// Binds what ctx locates for the reference.
    virtual void Bind(const std::shared_ptr<ComponentContext>& ctx,
                      const std::shared_ptr<T>& comp) = 0;
    virtual void UnBind(const std::shared_ptr<ComponentContext>& ctx,
                        const std::shared_ptr<T>& comp) = 0;
    /// Binds the one service behind sRef.
    virtual void Bind(const std::shared_ptr<ComponentContext>& ctx,
                      const cppmicroservices::ServiceReferenceBase& sRef,
                      const std::shared_ptr<T>& comp) = 0;
    virtual void UnBind(const std::shared_ptr<ComponentContext>& ctx,
                        const cppmicroservices::ServiceReferenceBase& sRef,
                        const std::shared_ptr<T>& comp) = 0;

private:
    std::string refName_;
};

/// A static reference to interface I that is bound by method rather than injected.
template <class T, class I>
class StaticBinder final : public Binder<T> {
public:
    using Method = void (T::*)(const std::shared_ptr<I>&);

    StaticBinder(const std::string& refName, Method bind, Method unbind)
        : Binder<T>(refName), bind_(bind), unbind_(unbind) {}

    void Bind(const std::shared_ptr<ComponentContext>& ctx,
              const std::shared_ptr<T>& comp) override {
        Call(bind_, ctx->template LocateService<I>(this->GetReferenceName()), comp);
    }
    void UnBind(const std::shared_ptr<ComponentContext>& ctx,
                const std::shared_ptr<T>& comp) override {
        Call(unbind_, ctx->template LocateService<I>(this->GetReferenceName()), comp);
    }
    // A static reference never rebinds a running object: the runtime re-creates it instead.
    void Bind(const std::shared_ptr<ComponentContext>& ctx,
              const cppmicroservices::ServiceReferenceBase&,
              const std::shared_ptr<T>& comp) override {
        Bind(ctx, comp);
    }
    void UnBind(const std::shared_ptr<ComponentContext>& ctx,
                const cppmicroservices::ServiceReferenceBase&,
                const std::shared_ptr<T>& comp) override {
        UnBind(ctx, comp);
    }

private:
    static void Call(Method method, const std::shared_ptr<I>& service,
                     const std::shared_ptr<T>& comp) {
        if (method && service && comp) {
            (comp.get()->*method)(service);
        }
    }

    Method bind_;
    Method unbind_;
};

/// A dynamic reference to interface I: services come and go while the object lives.
template <class T, class I>
class DynamicBinder final : public Binder<T> {
public:
    using Method = void (T::*)(const std::shared_ptr<I>&);

    DynamicBinder(const std::string& refName, Method bind, Method unbind)
        : Binder<T>(refName), bind_(bind), unbind_(unbind) {}

    void Bind(const std::shared_ptr<ComponentContext>& ctx,
              const std::shared_ptr<T>& comp) override {
        for (const auto& service : ctx->template LocateServices<I>(this->GetReferenceName())) {
            Call(bind_, service, comp);
        }
    }
    void UnBind(const std::shared_ptr<ComponentContext>& ctx,
                const std::shared_ptr<T>& comp) override {
        for (const auto& service : ctx->template LocateServices<I>(this->GetReferenceName())) {
            Call(unbind_, service, comp);
        }
    }
    void Bind(const std::shared_ptr<ComponentContext>& ctx,
              const cppmicroservices::ServiceReferenceBase& sRef,
              const std::shared_ptr<T>& comp) override {
        Call(bind_, Service(ctx, sRef), comp);
    }
    void UnBind(const std::shared_ptr<ComponentContext>& ctx,
                const cppmicroservices::ServiceReferenceBase& sRef,
                const std::shared_ptr<T>& comp) override {
        Call(unbind_, Service(ctx, sRef), comp);
    }

private:
    static std::shared_ptr<I> Service(const std::shared_ptr<ComponentContext>& ctx,
                                      const cppmicroservices::ServiceReferenceBase& sRef) {
        cppmicroservices::ServiceReference<I> ref(sRef);
        if (!ctx || !ref) {
            return nullptr;
        }
        return ctx->GetBundleContext().GetService(ref);
    }
    static void Call(Method method, const std::shared_ptr<I>& service,
                     const std::shared_ptr<T>& comp) {
        if (method && service && comp) {
            (comp.get()->*method)(service);
        }
    }

    Method bind_;
    Method unbind_;
};

}  // namespace detail
}  // namespace component
}  // namespace service
}  // namespace cppmicroservices

#endif
