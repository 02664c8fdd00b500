#include "platform/simulated/state_delta.h"

#include <cstring>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/json.h"

namespace zt::sim::delta {

namespace {

using json::Json;
using Object = Json::object_t;
using Members = Object::Container;  // the members in order, by position
using Array = Json::array_t;

const Members& members(const Json& j) { return j.get_ref<const Object&>(); }

bool same_integer(const Json& a, const Json& b) {
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
    if (a.is_number_unsigned()) {
        const int64_t v = b.get<int64_t>();
        return v >= 0 && static_cast<uint64_t>(v) == a.get<uint64_t>();
    }
    if (b.is_number_unsigned()) {
        const int64_t v = a.get<int64_t>();
        return v >= 0 && static_cast<uint64_t>(v) == b.get<uint64_t>();
    }
    return a.get<int64_t>() == b.get<int64_t>();
}

// The path of the value being compared: a step is added on the way down and taken off on the way up.
struct Path {
    Json steps = Json::array();
    template <class Step>
    void push(Step&& s) {
        steps.push_back(std::forward<Step>(s));
    }
    void pop() { steps.get_ref<Array&>().pop_back(); }
    Json with(Json step) const {
        Json p = steps;
        p.push_back(std::move(step));
        return p;
    }
};

void diff_value(const Json& a, const Json& b, Path& path, Json& ops);

// A member or element: containers are walked once (the walk finds the differences), other
// values compared.
void diff_child(const Json& a, const Json& b, Path& path, Json step, Json& ops) {
    const bool walk = (a.is_object() && b.is_object()) || (a.is_array() && b.is_array());
    if (!walk && same(a, b)) return;
    path.push(std::move(step));
    diff_value(a, b, path, ops);
    path.pop();
}

void diff_object(const Json& a, const Json& b, Path& path, Json& ops) {
    const Members& oa = members(a);
    const Members& ob = members(b);
    bool aligned = oa.size() == ob.size();
    for (size_t i = 0; aligned && i < oa.size(); ++i) aligned = oa[i].first == ob[i].first;
    if (aligned) {
        for (size_t i = 0; i < oa.size(); ++i) diff_child(oa[i].second, ob[i].second, path, oa[i].first, ops);
        return;
    }
    // Members removed, added or moved: the first members of `to` that keep their order in `from`
    // stay where they are; the others are removed (where `from` has them) and added again at the
    // end in their order, as adding a member puts it last.
    std::unordered_map<std::string_view, size_t> in_a;
    in_a.reserve(oa.size());
    for (size_t i = 0; i < oa.size(); ++i) in_a.emplace(oa[i].first, i);
    size_t kept = 0;
    for (size_t next = 0; kept < ob.size(); ++kept) {
        auto it = in_a.find(ob[kept].first);
        if (it == in_a.end() || it->second < next) break;
        next = it->second + 1;
    }
    std::unordered_set<std::string_view> staying;
    staying.reserve(kept);
    for (size_t i = 0; i < kept; ++i) staying.insert(ob[i].first);
    for (const auto& [k, v] : oa)
        if (!staying.count(k)) ops.push_back({{"del", path.with(k)}});
    for (size_t i = 0; i < kept; ++i) diff_child(oa[in_a[ob[i].first]].second, ob[i].second, path, ob[i].first, ops);
    for (size_t i = kept; i < ob.size(); ++i) ops.push_back({{"set", path.with(ob[i].first)}, {"to", ob[i].second}});
}

void diff_array(const Json& a, const Json& b, Path& path, Json& ops) {
    const auto& va = a.get_ref<const Array&>();
    const auto& vb = b.get_ref<const Array&>();
    const size_t n = va.size(), m = vb.size(), shorter = std::min(n, m);
    size_t pre = 0;
    while (pre < shorter && same(va[pre], vb[pre])) ++pre;
    if (pre == n && pre == m) return;
    size_t suf = 0;
    while (suf < shorter - pre && same(va[n - 1 - suf], vb[m - 1 - suf])) ++suf;
    if (n == m) {
        for (size_t i = pre; i < n - suf; ++i) diff_child(va[i], vb[i], path, i, ops);
        return;
    }
    Json add = Json::array();
    for (size_t i = pre; i < m - suf; ++i) add.push_back(vb[i]);
    ops.push_back({{"splice", path.steps}, {"at", pre}, {"cut", n - pre - suf}, {"add", std::move(add)}});
}

void diff_value(const Json& a, const Json& b, Path& path, Json& ops) {
    if (a.is_object() && b.is_object()) diff_object(a, b, path, ops);
    else if (a.is_array() && b.is_array()) diff_array(a, b, path, ops);
    else if (!same(a, b)) ops.push_back({{"set", path.steps}, {"to", b}});
}

std::optional<size_t> index_of(const Json& step) {
    if (step.is_number_unsigned()) return step.get<uint64_t>();
    if (step.is_number_integer() && step.get<int64_t>() >= 0) return static_cast<size_t>(step.get<int64_t>());
    return std::nullopt;
}

// The value at the first `count` steps of path, or null when it is not there.
template <class J>
J* walk(J& root, const Json& path, size_t count) {
    J* node = &root;
    for (size_t i = 0; i < count; ++i) {
        const Json& step = path[i];
        if (step.is_string()) {
            if (!node->is_object()) return nullptr;
            auto it = node->find(step.template get_ref<const std::string&>());
            if (it == node->end()) return nullptr;
            node = &*it;
        } else if (auto idx = index_of(step)) {
            if (!node->is_array() || *idx >= node->size()) return nullptr;
            node = &(*node)[*idx];
        } else {
            return nullptr;
        }
    }
    return node;
}

bool apply_one(Json& target, const Json& op) {
    if (!op.is_object()) return false;
    if (auto it = op.find("set"); it != op.end()) {
        const Json& path = *it;
        auto to = op.find("to");
        if (!path.is_array() || to == op.end()) return false;
        if (path.empty()) {
            target = *to;
            return true;
        }
        Json* parent = walk(target, path, path.size() - 1);
        if (!parent) return false;
        const Json& last = path.back();
        if (last.is_string()) {
            if (!parent->is_object()) return false;
            (*parent)[last.get_ref<const std::string&>()] = *to;
            return true;
        }
        auto idx = index_of(last);
        if (!idx || !parent->is_array() || *idx > parent->size()) return false;
        if (*idx == parent->size()) parent->push_back(*to);
        else (*parent)[*idx] = *to;
        return true;
    }
    if (auto it = op.find("del"); it != op.end()) {
        const Json& path = *it;
        if (!path.is_array() || path.empty() || !path.back().is_string()) return false;
        Json* parent = walk(target, path, path.size() - 1);
        if (!parent || !parent->is_object()) return false;
        return parent->erase(path.back().get_ref<const std::string&>()) == 1;
    }
    if (auto it = op.find("splice"); it != op.end()) {
        const Json& path = *it;
        if (!path.is_array()) return false;
        Json* node = walk(target, path, path.size());
        auto at_it = op.find("at"), cut_it = op.find("cut"), add = op.find("add");
        if (!node || !node->is_array() || at_it == op.end() || cut_it == op.end() || add == op.end() || !add->is_array())
            return false;
        auto at = index_of(*at_it), cut = index_of(*cut_it);
        if (!at || !cut || *at > node->size() || *cut > node->size() - *at) return false;
        auto& v = node->get_ref<Array&>();
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(*at), v.begin() + static_cast<std::ptrdiff_t>(*at + *cut));
        const auto& items = add->get_ref<const Array&>();
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(*at), items.begin(), items.end());
        return true;
    }
    return false;
}

}  // namespace

bool same(const Json& a, const Json& b) {
    if (a.is_number_integer() && b.is_number_integer()) return same_integer(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            const Members& oa = members(a);
            const Members& ob = members(b);
            if (oa.size() != ob.size()) return false;
            for (size_t i = 0; i < oa.size(); ++i)
                if (oa[i].first != ob[i].first || !same(oa[i].second, ob[i].second)) return false;
            return true;
        }
        case Json::value_t::array: {
            const auto& va = a.get_ref<const Array&>();
            const auto& vb = b.get_ref<const Array&>();
            if (va.size() != vb.size()) return false;
            for (size_t i = 0; i < va.size(); ++i)
                if (!same(va[i], vb[i])) return false;
            return true;
        }
        case Json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case Json::value_t::boolean: return a.get<bool>() == b.get<bool>();
        case Json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case Json::value_t::null:
        case Json::value_t::discarded: return true;
        default: return a == b;
    }
}

Json diff(const Json& from, const Json& to) {
    Json ops = Json::array();
    Path path;
    diff_value(from, to, path, ops);
    return ops;
}

Json diff_at(const Json& from, const Json& to, const Json& path) {
    const Json* a = path.is_array() ? walk(from, path, path.size()) : nullptr;
    const Json* b = path.is_array() ? walk(to, path, path.size()) : nullptr;
    if (!a || !b) return diff(from, to);
    Json ops = Json::array();
    Path at{path};
    diff_value(*a, *b, at, ops);
    return ops;
}

bool apply(Json& target, const Json& ops) {
    if (!ops.is_array()) return false;
    for (const auto& op : ops)
        if (!apply_one(target, op)) return false;
    return true;
}

}  // namespace zt::sim::delta
