// JSON front end: the strict reader's tree (integers and reals apart, repeated keys kept)
// turned into the reader's document tree.
#include "agent/profiles/doc_tree.h"
#include "common/json.h"

namespace zt::profiles {

namespace {

using json::Json;

// Recurses once per nested value, so a child's subtree is complete before its parent takes it. The
// position is the one doc.end_of gives for the value; when it gives none, pos keeps its default.
DocNode json_node(const json::Document& doc, const Json& j) {
    DocNode out;
    if (auto p = doc.end_of(j)) out.pos = {static_cast<uint32_t>(p->line), static_cast<uint32_t>(p->column)};
    switch (j.type()) {
        case Json::value_t::object:
            out.kind = DocNode::Kind::Table;
            out.entries.reserve(j.size());
            for (auto it = j.begin(); it != j.end(); ++it) {
                DocNode v = json_node(doc, it.value());
                // The entry gets its value's position, so a message about a key points to the
                // place of its value.
                const TextPos at = v.pos;
                out.entries.push_back({it.key(), at, std::move(v)});
            }
            break;
        case Json::value_t::array:
            out.kind = DocNode::Kind::Array;
            out.items.reserve(j.size());
            for (const auto& e : j) out.items.push_back(json_node(doc, e));
            break;
        case Json::value_t::string:
            out.kind = DocNode::Kind::String;
            out.text = j.get_ref<const std::string&>();
            break;
        case Json::value_t::number_unsigned:
            out.kind = DocNode::Kind::Integer;
            // Integers up to 18446744073709551615 come through here without passing a signed type.
            out.magnitude = j.get<uint64_t>();
            break;
        case Json::value_t::number_integer: {
            out.kind = DocNode::Kind::Integer;
            const int64_t v = j.get<int64_t>();
            out.negative = v < 0;
            // Subtracting from zero in unsigned arithmetic gives the magnitude even for the lowest
            // int64_t, whose plain negation would overflow: -5 becomes 5, and -9223372036854775808
            // becomes 9223372036854775808.
            out.magnitude = v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            break;
        }
        case Json::value_t::number_float:
            out.kind = DocNode::Kind::Float;
            out.real = j.get<double>();
            break;
        case Json::value_t::boolean:
            out.kind = DocNode::Kind::Bool;
            out.flag = j.get<bool>();
            break;
        default: out.kind = DocNode::Kind::Null; break;
    }
    return out;
}

}  // namespace

Result<DocTree> parse_json_tree(std::string_view text) {
    auto doc = json::parse_document_keeping_duplicates(text);
    if (!doc) return err(doc.error());
    DocTree tree;
    // The reader picks its rules by this mark, for instance whether null may stand for an absent
    // optional field.
    tree.syntax = Syntax::Json;
    tree.root = json_node(*doc, doc->root);
    return tree;
}

}  // namespace zt::profiles
