/*
 * Turns the "scr" section of a bundle manifest into component descriptions and rejects malformed
 * input by throwing. ParseComponentDescriptions checks the section itself, skips disabled entries
 * and hands each remaining one to ScrParser, which reads fields through Text and Member and adds
 * the references. The first error ends the parse, so a caller gets the full list or an exception.
 * The finished descriptions also answer lookups by reference name and derive the suffix of the
 * library's entry points.
 */
#include "ComponentDescription.hpp"

#include <algorithm>
#include <stdexcept>

namespace cppmicroservices::detail {
namespace {

// Carries the manifest's location so that each error can name it; the methods otherwise keep no
// state between calls.
class ScrParser {
public:
    explicit ScrParser(const std::string& location) : location_(location) {}

    // Being noreturn, it lets callers go on after a failed check as if the checked condition held.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("invalid \"scr\" section in the manifest of '" + location_ +
                                 "': " + what);
    }

    // Reads a string member. An empty fallback marks the key as required; a non-empty one is
    // returned when the key is absent. A key that is present must hold a non-empty string,
    // whatever the fallback.
    std::string Text(const nlohmann::json& object, const char* key, const std::string& fallback,
                     const std::string& where) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            if (fallback.empty()) {
                Fail(where + " lacks \"" + key + "\"");
            }
            return fallback;
        }
        if (!it->is_string() || it->get<std::string>().empty()) {
            Fail(where + ": \"" + key + "\" must be a non-empty string");
        }
        return it->get<std::string>();
    }

    // Returns the member itself, or a null value when the key is absent, so a loop over an absent
    // list simply runs zero times. An explicit null in the manifest fails instead, since its type
    // differs from the one asked for. The shared null is static because callers keep the returned
    // reference.
    const nlohmann::json& Member(const nlohmann::json& object, const char* key,
                                 nlohmann::json::value_t type, const std::string& where) const {
        static const nlohmann::json none;
        const auto it = object.find(key);
        if (it == object.end()) {
            return none;
        }
        if (it->type() != type) {
            Fail(where + ": \"" + key + "\" has the wrong type");
        }
        return *it;
    }

    ReferenceDescription Reference(const nlohmann::json& json, const std::string& where) const {
        if (!json.is_object()) {
            Fail(where + " is not an object");
        }
        ReferenceDescription ref;
        ref.name = Text(json, "name", {}, where);
        ref.interfaceId = Text(json, "interface", {}, where + " '" + ref.name + "'");
        const auto policy = Text(json, "policy", "static", where);
        if (policy != "static" && policy != "dynamic") {
            Fail(where + " '" + ref.name + "': unknown policy \"" + policy + "\"");
        }
        const auto cardinality = Text(json, "cardinality", "1..1", where);
        if (cardinality != "0..1" && cardinality != "1..1" && cardinality != "0..n" &&
            cardinality != "1..n") {
            Fail(where + " '" + ref.name + "': unknown cardinality \"" + cardinality + "\"");
        }
        // The check above leaves four strings of the form "a..b", so index 0 holds the lower bound
        // and index 3 the upper. For example, "0..n" gives mandatory = false and multiple = true,
        // while the default "1..1" gives true and false.
        ref.mandatory = cardinality[0] == '1';
        ref.multiple = cardinality[3] == 'n';
        return ref;
    }

    ComponentDescription Component(const nlohmann::json& json, std::size_t index) const {
        // Errors name the component by its index until its name is known, and by name after that.
        const std::string where = "component " + std::to_string(index);
        if (!json.is_object()) {
            Fail(where + " is not an object");
        }
        ComponentDescription component;
        component.implementationClass = Text(json, "implementation-class", {}, where);
        // Without a "name" the component takes its implementation class as its name.
        component.name = Text(json, "name", component.implementationClass, where);
        const std::string named = "component '" + component.name + "'";

        const auto& service = Member(json, "service", nlohmann::json::value_t::object, named);
        if (service.is_null()) {
            Fail(named + " provides no service; only service components are supported");
        }
        const auto& interfaces =
            Member(service, "interfaces", nlohmann::json::value_t::array, named + " service");
        // An absent "interfaces" arrives here as null and adds nothing, so the emptiness check
        // below rejects it together with an empty list.
        for (const auto& id : interfaces) {
            if (!id.is_string() || id.get<std::string>().empty()) {
                Fail(named + ": every service interface must be a non-empty string");
            }
            component.interfaces.push_back(id.get<std::string>());
        }
        if (component.interfaces.empty()) {
            Fail(named + ": \"service\" / \"interfaces\" must list at least one interface");
        }
        component.scope = Text(service, "scope", "singleton", named + " service");
        if (component.scope != "singleton" && component.scope != "bundle" &&
            component.scope != "prototype") {
            Fail(named + ": unknown service scope \"" + component.scope + "\"");
        }

        const auto& references = Member(json, "references", nlohmann::json::value_t::array, named);
        for (const auto& ref : references) {
            component.references.push_back(Reference(ref, named + " reference"));
            const auto& added = component.references.back();
            // The new entry is already in the list and counts itself once, so only a count above 1
            // means a duplicate. Names must be unique because FindReference returns the first
            // match.
            if (std::count_if(component.references.begin(), component.references.end(),
                              [&](auto& r) { return r.name == added.name; }) > 1) {
                Fail(named + ": duplicate reference name '" + added.name + "'");
            }
        }
        return component;
    }

private:
    // A reference, not a copy: the string given to the constructor must outlive the parser.
    const std::string& location_;
};

}  // namespace

// The result points into the references vector, so it is valid only while this description exists
// and that vector is unchanged.
const ReferenceDescription* ComponentDescription::FindReference(const std::string& refName) const {
    const auto it = std::find_if(references.begin(), references.end(),
                                 [&](auto& r) { return r.name == refName; });
    return it == references.end() ? nullptr : &*it;
}

// Replaces each "::" with one underscore, since C++ scope marks cannot appear in an exported
// symbol name. For "test::Impl" the match at index 4 adds '_' and skips the second colon, giving
// "test_Impl". A lone colon is copied as it is.
std::string ComponentDescription::EntryPointSuffix() const {
    std::string suffix;
    for (std::size_t i = 0; i < implementationClass.size(); ++i) {
        if (implementationClass.compare(i, 2, "::") == 0) {
            suffix += '_';
            ++i;
        } else {
            suffix += implementationClass[i];
        }
    }
    return suffix;
}

std::vector<ComponentDescription> ParseComponentDescriptions(const nlohmann::json& manifest,
                                                             const std::string& location) {
    const auto scr = manifest.find("scr");
    if (scr == manifest.end()) {
        return {};
    }
    const ScrParser parser(location);
    if (!scr->is_object()) {
        parser.Fail("not an object");
    }
    const auto version = scr->find("version");
    // A floating-point 1.0 is refused here as well, because only integer values pass.
    if (version == scr->end() || !version->is_number_integer()) {
        parser.Fail("\"version\" must be an integer");
    }
    if (version->get<long long>() != 1) {
        throw std::runtime_error("unsupported \"scr\" version " + version->dump() +
                                 " in the manifest of '" + location + "' (supported: 1)");
    }
    const auto components = scr->find("components");
    if (components == scr->end() || !components->is_array()) {
        parser.Fail("\"components\" must be a list");
    }
    std::vector<ComponentDescription> result;
    for (std::size_t i = 0; i < components->size(); ++i) {
        const auto& json = (*components)[i];
        // An entry that is not an object gets the end iterator, so it is not skipped and
        // parser.Component reports it.
        const auto enabled = json.is_object() ? json.find("enabled") : json.end();
        // Only a boolean false disables an entry. A disabled entry is not validated, but it still
        // takes up an index, so the numbers in error messages match positions in the manifest.
        if (enabled != json.end() && enabled->is_boolean() && !enabled->get<bool>()) {
            continue;
        }
        result.push_back(parser.Component(json, i));
    }
    return result;
}

}  // namespace cppmicroservices::detail
