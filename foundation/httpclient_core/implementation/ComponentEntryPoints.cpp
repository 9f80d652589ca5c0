// The entry points through which the Declarative Services runtime creates and destroys the
// component's instances, written as its code generator writes them: one component,
// CurlHttpClient, providing HttpClient, with three static references injected into the
// constructor in the manifest's order.
#include "curl/client/CurlHttpClient.hpp"

#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpclient_core/libcurlinitializer/LibCurlInitializer.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <cppmicroservices/logservice/LogService.hpp>

#include <memory>
#include <new>
#include <tuple>
#include <vector>

namespace scd = cppmicroservices::service::component::detail;

using ComponentType = foundation::httpclient_core::curl::CurlHttpClient;
using ComponentInstanceType =
    scd::ComponentInstanceImpl<ComponentType, std::tuple<foundation::httpclient_core::HttpClient>,
                               foundation::httpclient_core::libcurlinitializer::LibCurlInitializer,
                               foundation::httpproxy::ProxySelector,
                               cppmicroservices::logservice::LogService>;

extern "C" US_ABI_EXPORT scd::ComponentInstance*
NewInstance_foundation_httpclient_core_curl_CurlHttpClient() {
    std::vector<std::shared_ptr<scd::Binder<ComponentType>>> binders;
    return new (std::nothrow)
        ComponentInstanceType({{"libcurlInitializer", "ProxySelector", "Logger"}}, binders);
}

extern "C" US_ABI_EXPORT void DeleteInstance_foundation_httpclient_core_curl_CurlHttpClient(
    scd::ComponentInstance* componentInstance) {
    delete componentInstance;
}
