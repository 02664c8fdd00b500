// The build's yardstick: a small ordinary unit (a sort and a map of strings), compiled in every
// build with the libraries' flags, so that scripts/build-cost.sh can set the average unit beside it.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zt::build_cost {

std::map<std::string, int> count_sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    std::map<std::string, int> counts;
    for (const auto& w : words) ++counts[w];
    return counts;
}

}  // namespace zt::build_cost
