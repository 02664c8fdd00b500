// TOML front end: toml++'s tree turned into the reader's document tree, keys in the order written.
#include <algorithm>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "agent/profiles/doc_tree.h"

namespace zt::profiles {

namespace {

TextPos pos_of(const toml::source_region& r) {
    return {static_cast<uint32_t>(r.begin.line), static_cast<uint32_t>(r.begin.column)};
}

bool before(const TextPos& a, const TextPos& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

DocNode convert(const toml::node& n) {
    DocNode out;
    out.pos = pos_of(n.source());
    switch (n.type()) {
        case toml::node_type::table: {
            out.kind = DocNode::Kind::Table;
            const auto& t = *n.as_table();
            out.entries.reserve(t.size());
            for (const auto& [k, v] : t) out.entries.push_back({std::string(k.str()), pos_of(k.source()), convert(v)});
            // toml++ keeps keys sorted by name; the document's order is what the reader reports.
            std::stable_sort(out.entries.begin(), out.entries.end(),
                             [](const DocEntry& a, const DocEntry& b) { return before(a.pos, b.pos); });
            break;
        }
        case toml::node_type::array: {
            out.kind = DocNode::Kind::Array;
            const auto& a = *n.as_array();
            out.items.reserve(a.size());
            for (const auto& e : a) out.items.push_back(convert(e));
            break;
        }
        case toml::node_type::string:
            out.kind = DocNode::Kind::String;
            out.text = n.as_string()->get();
            break;
        case toml::node_type::integer: {
            out.kind = DocNode::Kind::Integer;
            const int64_t v = n.as_integer()->get();
            out.negative = v < 0;
            out.magnitude = v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            break;
        }
        case toml::node_type::floating_point:
            out.kind = DocNode::Kind::Float;
            out.real = n.as_floating_point()->get();
            break;
        case toml::node_type::boolean:
            out.kind = DocNode::Kind::Bool;
            out.flag = n.as_boolean()->get();
            break;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
        default: out.kind = DocNode::Kind::DateTime; break;
    }
    return out;
}

}  // namespace

Result<DocTree> parse_toml_tree(std::string_view text) {
    toml::parse_result r = toml::parse(text);
    if (!r) {
        const auto& e = r.error();
        return err(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line,
                               e.source().begin.column));
    }
    DocTree tree;
    tree.syntax = Syntax::Toml;
    tree.root = convert(r.table());
    tree.root.pos = {};  // the whole text: a position would only say "line 1"
    return tree;
}

}  // namespace zt::profiles
