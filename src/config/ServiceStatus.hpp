#pragma once

namespace meterly::config {

// What the service manager says of a per-user service now.
enum class ServiceStatus {
    present, // the manager has it enabled, or it runs
    absent,  // the manager answered: neither enabled nor running
    unknown, // the manager could not be asked (systemctl missing, failing or timed out)
};

} // namespace meterly::config
