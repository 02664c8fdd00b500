#include "platform/devices.h"

namespace zt::dev {

std::string_view prop_name(Prop p) {
    switch (p) {
        case Prop::HardwareIds: return "hardwareIds";
        case Prop::DriverVersion: return "driverVersion";
        case Prop::DriverProvider: return "driverProvider";
        case Prop::DriverDate: return "driverDate";
        case Prop::CurrentLinkSpeed: return "currentLinkSpeed";
        case Prop::CurrentLinkWidth: return "currentLinkWidth";
        case Prop::MaxLinkSpeed: return "maxLinkSpeed";
        case Prop::MaxLinkWidth: return "maxLinkWidth";
    }
    return "?";
}

}  // namespace zt::dev
