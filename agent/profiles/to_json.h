// The records written back as a JSON document of the same shape (declared key order,
// absent optional values as null), which the JSON reader reads back to equal records.
#pragma once
#include "agent/profiles/inherit.h"
#include "agent/profiles/records.h"
#include "common/json_fwd.h"

namespace zt::profiles {

json::Json to_json(const CpuSetDef& d);
json::Json to_json(const Match& m);
json::Json to_json(const Rule& r);
json::Json to_json(const TempCleanup& t);
json::Json to_json(const Profile& p);
json::Json to_json(const Defaults& d);
json::Json to_json(const ProfilesFile& f);
// The effective profile, keys as in a profile entry plus "chain".
json::Json to_json(const ResolvedProfile& r);
// {"id", "name", "description", "chain", "rules"}.
json::Json to_json(const ProfileSummary& s);

}  // namespace zt::profiles
