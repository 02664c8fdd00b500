// TOML front end: toml++'s tree turned into the reader's document tree, keys in the order written.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "agent/profiles/doc_tree.h"
#include "common/json.h"

namespace zt::profiles {

namespace {

// A look over the text before the TOML library sees it, refusing what it cannot take safely:
// nesting deeper than the JSON reader allows (counting every header part, key part, array and
// inline table; the library and the tree walk below recurse on it) and non-ASCII bytes outside
// strings and comments (in bare keys, values and what follows them: the library's handling of
// them there is not safe). Iterative, linear, and it refuses nothing that is valid TOML within those bounds;
// other syntax errors are left to the library.
class PreScan {
public:
    explicit PreScan(std::string_view t) : t_(t) {}

    std::optional<std::string> run() {
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
        while (!error_) {
            if (stack_.empty()) {
                skip_space(true);
                if (i_ >= t_.size()) break;
                if (t_[i_] == '[') {
                    header();
                } else {
                    key_value(table_depth_);
                }
                continue;
            }
            const Frame top = stack_.back();
            skip_space(true);
            if (i_ >= t_.size()) break;
            const char c = t_[i_];
            if (c == (top.inline_table ? '}' : ']')) {
                ++i_;
                stack_.pop_back();
            } else if (c == ',') {
                ++i_;
            } else if (top.inline_table) {
                key_value(top.depth);
            } else {
                value(top.depth + 1);
            }
        }
        return error_;
    }

private:
    struct Frame {
        bool inline_table = false;
        int depth = 0;  // of the array or inline table itself
    };

    std::string_view t_;
    size_t i_ = 0;
    int table_depth_ = 0;
    std::vector<Frame> stack_;
    std::optional<std::string> error_;

    bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
    static bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

    void fail(std::string_view msg, size_t off) {
        size_t line = 1, column = 1;
        for (size_t k = 0; k < off && k < t_.size(); ++k) {
            const auto b = static_cast<unsigned char>(t_[k]);
            if (b == '\n') {
                ++line;
                column = 1;
            } else if ((b & 0xC0) != 0x80) {
                ++column;
            }
        }
        error_ = fmt::format("{} at line {} column {}", msg, line, column);
    }

    // Spaces and tabs; with lines, also line ends and comments.
    void skip_space(bool lines) {
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == ' ' || c == '\t' || (lines && (c == '\n' || c == '\r'))) {
                ++i_;
            } else if (lines && c == '#') {
                while (i_ < t_.size() && t_[i_] != '\n') ++i_;
            } else {
                break;
            }
        }
    }

    static bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
    void fail_non_ascii(size_t off) {
        fail("invalid character outside a string or comment (non-ASCII text must be quoted)", off);
    }

    // The rest of a line the library will judge; a comment on it may hold any text.
    void skip_line() {
        while (i_ < t_.size() && t_[i_] != '\n') {
            if (t_[i_] == '#') {
                while (i_ < t_.size() && t_[i_] != '\n') ++i_;
                return;
            }
            if (non_ascii(t_[i_])) return fail_non_ascii(i_);
            ++i_;
        }
    }

    // A string from its opening quote; multi-line forms run to their closing triple quote.
    void string() {
        string_body();
        i_ = std::min(i_, t_.size());  // an escape may have stepped past the end
    }
    void string_body() {
        const char q = t_[i_];
        if (t_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
            i_ += 3;
            while (i_ < t_.size()) {
                if (q == '"' && t_[i_] == '\\') {
                    i_ += 2;
                } else if (t_[i_] == q && t_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
                    i_ += 3;
                    for (int extra = 0; extra < 2 && at(q); ++extra) ++i_;  // quotes just before the end
                    return;
                } else {
                    ++i_;
                }
            }
            return;
        }
        ++i_;
        while (i_ < t_.size() && t_[i_] != '\n') {
            const char c = t_[i_];
            if (q == '"' && c == '\\') {
                i_ += 2;
                continue;
            }
            ++i_;
            if (c == q) return;
        }
    }

    // A dotted key; each part one level below base. The number of parts, or -1 on a refusal.
    int key(int base) {
        int parts = 0;
        while (true) {
            skip_space(false);
            if (i_ >= t_.size()) break;
            const char c = t_[i_];
            const size_t start = i_;
            if (c == '"' || c == '\'') {
                string();
            } else {
                while (i_ < t_.size() && !one_of(t_[i_], " \t.=]\n\r#,}\"'[{")) {
                    if (non_ascii(t_[i_])) {
                        fail("invalid character in bare key (non-ASCII keys must be quoted)", i_);
                        return -1;
                    }
                    ++i_;
                }
                if (i_ == start) break;
            }
            if (base + parts + 1 > json::kMaxDepth) {
                fail("recursion limit exceeded", start);
                return -1;
            }
            ++parts;
            skip_space(false);
            if (!at('.')) break;
            ++i_;
        }
        return parts;
    }

    void header() {
        ++i_;
        if (at('[')) ++i_;
        const int parts = key(0);
        if (parts < 0) return;
        table_depth_ = parts;
        skip_line();
    }

    void key_value(int base) {
        const int parts = key(base);
        if (parts < 0) return;
        skip_space(false);
        if (!at('=')) {  // not TOML: the library says where
            skip_line();
            return;
        }
        ++i_;
        skip_space(false);
        value(base + parts);
    }

    void value(int depth) {
        if (depth > json::kMaxDepth) {
            fail("recursion limit exceeded", i_);
            return;
        }
        if (i_ >= t_.size()) return;
        const char c = t_[i_];
        if (c == '[' || c == '{') {
            ++i_;
            stack_.push_back({c == '{', depth});
        } else if (c == '"' || c == '\'') {
            string();
        } else {
            const size_t start = i_;
            while (i_ < t_.size() && !one_of(t_[i_], ",]}\n\r#")) {
                if (non_ascii(t_[i_])) return fail_non_ascii(i_);
                ++i_;
            }
            if (i_ == start) {  // nothing a value can start with: move on
                if (stack_.empty()) skip_line();
                else if (at('}')) ++i_;
            }
        }
    }
};

TextPos pos_of(const toml::source_region& r) {
    return {static_cast<uint32_t>(r.begin.line), static_cast<uint32_t>(r.begin.column)};
}

bool before(const TextPos& a, const TextPos& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// The tree below n; fails past the nesting limit (the pre-scan keeps documents within it).
DocNode toml_node(const toml::node& n, int depth, std::optional<std::string>& error) {
    DocNode out;
    out.pos = pos_of(n.source());
    if (error) return out;
    if (depth > json::kMaxDepth) {
        error = fmt::format("recursion limit exceeded at line {} column {}", out.pos.line, out.pos.column);
        return out;
    }
    switch (n.type()) {
        case toml::node_type::table: {
            out.kind = DocNode::Kind::Table;
            const auto& t = *n.as_table();
            out.entries.reserve(t.size());
            for (const auto& [k, v] : t) out.entries.push_back({std::string(k.str()), pos_of(k.source()), toml_node(v, depth + 1, error)});
            // toml++ keeps keys sorted by name; the document's order is what the reader reports.
            std::stable_sort(out.entries.begin(), out.entries.end(),
                             [](const DocEntry& a, const DocEntry& b) { return before(a.pos, b.pos); });
            break;
        }
        case toml::node_type::array: {
            out.kind = DocNode::Kind::Array;
            const auto& a = *n.as_array();
            out.items.reserve(a.size());
            for (const auto& e : a) out.items.push_back(toml_node(e, depth + 1, error));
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
    if (auto refused = PreScan(text).run()) return err(std::move(*refused));
    toml::parse_result r = toml::parse(text);
    if (!r) {
        const auto& e = r.error();
        return err(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line,
                               e.source().begin.column));
    }
    DocTree tree;
    tree.syntax = Syntax::Toml;
    std::optional<std::string> error;
    tree.root = toml_node(r.table(), 0, error);
    if (error) return err(std::move(*error));
    tree.root.pos = {};  // the whole text: a position would only say "line 1"
    return tree;
}

}  // namespace zt::profiles
