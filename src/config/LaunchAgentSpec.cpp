/*
 * Turns a LaunchAgentSpec into launchd's property-list form and builds the proxy's spec.
 * propertyList maps the fields to keys, node turns each variant value into a libplist node, and
 * plistData gathers those nodes into one dictionary and serialises it as XML, which plistXML then
 * decodes as UTF-8. The path helpers only join the home folder, a fixed folder and the label.
 * proxy fills in the command line, environment and restart rules from the port, label and
 * environment lookup it is given.
 */
#include "config/LaunchAgentSpec.hpp"

#include "config/InstallEnvironment.hpp"
#include "core/UTF8.hpp"

#include <limits>
#include <memory>
#include <plist/plist.h>

namespace meterly::config {

namespace {

// Lets a unique_ptr own a libplist node; freeing the root dictionary also frees every node stored
// inside it.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// Returns a fresh node that the caller owns. The five overloads match the five alternatives of
// PropertyListValue one to one, so std::visit covers every value.
plist_t node(const LaunchAgentSpec::PropertyListValue& value) {
    struct Visitor {
        plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
        plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
        // ThrottleInterval is the only integer value propertyList produces; the 10 that proxy sets
        // is stored as 10 on either branch.
        plist_t operator()(std::int64_t number) const {
#ifdef METERLY_LIBPLIST_2_3
            return plist_new_int(number);
#else
            // Stored as the two's complement; this version's XML writer prints it signed.
            return plist_new_uint(static_cast<std::uint64_t>(number));
#endif
        }
        // Each string gets its own node, appended in vector order, so ProgramArguments keeps the
        // executable first.
        plist_t operator()(const std::vector<std::string>& texts) const {
            plist_t array = plist_new_array();
            for (const auto& text : texts) {
                plist_array_append_item(array, plist_new_string(text.c_str()));
            }
            return array;
        }
        // std::map yields its keys in sorted order, so equal environments always build the same
        // EnvironmentVariables dictionary.
        plist_t operator()(const std::map<std::string, std::string>& texts) const {
            plist_t dict = plist_new_dict();
            for (const auto& [key, text] : texts) {
                plist_dict_set_item(dict, key.c_str(), plist_new_string(text.c_str()));
            }
            return dict;
        }
    };
    return std::visit(Visitor{}, value);
}

} // namespace

// Each key is assigned through the map, so it appears once, and std::map keeps the keys sorted,
// which plistData's stable output relies on.
LaunchAgentSpec::PropertyList LaunchAgentSpec::propertyList() const {
    PropertyList list;
    list["Label"] = label;
    list["ProgramArguments"] = programArguments;
    list["KeepAlive"] = keepAlive;
    list["RunAtLoad"] = runAtLoad;
    // ProcessType is fixed here and is not taken from any field of the spec.
    list["ProcessType"] = std::string("Interactive");
    if (!environment.empty()) {
        list["EnvironmentVariables"] = environment;
    }
    if (throttleInterval) {
        list["ThrottleInterval"] = *throttleInterval;
    }
    if (workingDirectory) {
        list["WorkingDirectory"] = *workingDirectory;
    }
    if (standardOutPath) {
        list["StandardOutPath"] = *standardOutPath;
    }
    if (standardErrorPath) {
        list["StandardErrorPath"] = *standardErrorPath;
    }
    return list;
}

std::string LaunchAgentSpec::plistData() const {
    // root owns the whole tree from here on, so a throw below also frees every node added so far.
    Plist root(plist_new_dict());
    if (!root) {
        throw PropertyListError("could not create the property list");
    }
    for (const auto& [key, value] : propertyList()) {
        // plist_dict_set_item takes over the node returned by node(), so that node is never freed
        // on its own.
        plist_dict_set_item(root.get(), key.c_str(), node(value));
    }
    char* xml = nullptr;
    std::uint32_t length = 0;
    // A serialisation failure shows only as a null buffer; the length is not checked by itself.
    plist_to_xml(root.get(), &xml, &length);
    if (xml == nullptr) {
        throw PropertyListError("could not serialise the property list of " + label);
    }
    // Exactly length bytes are copied before the buffer is released, so the result does not depend
    // on a terminating zero.
    std::string bytes(xml, length);
#ifdef METERLY_LIBPLIST_2_3
    // The XML buffer is released with the libplist call that matches the configured build.
    plist_mem_free(xml);
#else
    plist_to_xml_free(xml);
#endif
    return bytes;
}

std::string LaunchAgentSpec::plistXML() const {
    // These are the same bytes as plistData, passed through the lossy UTF-8 decoder; a rendering
    // failure still throws PropertyListError.
    return core::utf8::decodeLossy(plistData());
}

std::string LaunchAgentSpec::plistFileName() const {
    return label + ".plist";
}

std::filesystem::path
LaunchAgentSpec::userLaunchAgentsDirectory(const std::filesystem::path& home) {
    return home / "Library" / "LaunchAgents";
}

std::filesystem::path LaunchAgentSpec::userPlistURL(const std::filesystem::path& home) const {
    return userLaunchAgentsDirectory(home) / plistFileName();
}

std::string LaunchAgentSpec::defaultLabel() {
    return defaultLabel(core::processEnvironment());
}

std::string LaunchAgentSpec::defaultLabel(const core::EnvironmentLookup& environment) {
    // The label follows whichever installation the lookup selects, so a different lookup can give
    // a different label.
    return InstallEnvironment::current(environment).agentLabel;
}

LaunchAgentSpec LaunchAgentSpec::proxy(const std::string& executablePath, std::uint16_t port,
                                       const std::string& label,
                                       const std::vector<std::string>& extraArguments) {
    return proxy(executablePath, port, label, extraArguments, core::processEnvironment());
}

LaunchAgentSpec LaunchAgentSpec::proxy(const std::string& executablePath, std::uint16_t port,
                                       const std::string& label,
                                       const std::vector<std::string>& extraArguments,
                                       const core::EnvironmentLookup& environment) {
    LaunchAgentSpec spec;
    // The port is rendered once, so the variable and the --port argument always carry the same
    // text; for port 8787 both are "8787".
    std::string portText = std::to_string(port);
    spec.environment["METERLY_PORT"] = portText;
    // Only a non-production installation gets METERLY_INSTALL set; the production one leaves it
    // out.
    if (!InstallEnvironment::current(environment).isProduction()) {
        spec.environment[std::string(InstallEnvironment::variable)] = "dev";
    }
    // The proxy edits the settings file Claude Code reads (its self-teardown), so it is told where
    // that is, as an absolute path: the proxy does not start in this process's folder.
    if (auto configured = environment(InstallEnvironment::claudeConfigVariable);
        configured && !configured->empty()) {
        // When absolute fails it yields an empty path, and the value is then passed on as
        // configured. A relative value such as "cfg" becomes the current folder joined with "cfg".
        std::error_code ignored;
        auto absolute = std::filesystem::absolute(*configured, ignored);
        spec.environment[std::string(InstallEnvironment::claudeConfigVariable)] =
            absolute.empty() ? *configured : absolute.string();
    }
    // For "/opt/m/meterly", extraArguments {"--proxy"} and port 8787, the command line is
    // ["/opt/m/meterly", "--proxy", "--port", "8787"].
    spec.programArguments.push_back(executablePath);
    spec.programArguments.insert(spec.programArguments.end(), extraArguments.begin(),
                                 extraArguments.end());
    spec.programArguments.push_back("--port");
    spec.programArguments.push_back(portText);
    spec.label = label;
    spec.keepAlive = true;
    spec.runAtLoad = true;
    spec.throttleInterval = 10;
    return spec;
}

} // namespace meterly::config
