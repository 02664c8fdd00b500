/*
 * Maps a plan group to its fixed lower-case word; a value outside the enum also reads as
 * "process".
 */
#include "agent/optimizer/plan/plan_item.h"

namespace zt::opt {

std::string_view plan_group_name(PlanGroup g) {
    switch (g) {
        case PlanGroup::Process: return "process";
        case PlanGroup::Power: return "power";
        case PlanGroup::Service: return "service";
        case PlanGroup::Cleanup: return "cleanup";
    }
    return "process";
}

}  // namespace zt::opt
