/*
 * Reads JSON text into a tree in one recursive pass, refusing what the strict grammar does not
 * allow, and offers typed reads, comparison and printing over the result. The parser notes the
 * byte offset where each value ends, in the order the values begin, and hands these offsets to the
 * finished document together with the line starts. Only when a position below the root is first
 * asked for is the tree walked again in that same order, to pair node addresses with offsets. The
 * typed readers end their messages with such positions. Last comes a heap-held value that reads as
 * null while empty.
 */
#include "common/json.h"

#include "common/json_box.h"
#include "common/json_nested.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace zt::json {

namespace {

// Recursive descent over t_ with i_ as the single cursor, meant for one run. A reading method that
// returns false has already set error_, so callers just pass the false up and must not read on.
class Parser {
public:
    explicit Parser(std::string_view t, bool keep_duplicates = false) : t_(t), keep_duplicates_(keep_duplicates) {}

    Result<Document> run() {
        Document doc;
        // A rough guess of one value per 16 bytes, only to spare early reallocations; denser text
        // still makes the vector grow.
        ends_.reserve(t_.size() / 16 + 16);
        skip_ws();
        if (!value(doc.root, 0)) return err(error_);
        skip_ws();
        if (i_ < t_.size()) {
            ++i_;
            return err(fail("trailing characters"));
        }
        std::vector<size_t> lines{0};
        for (const char* p = t_.data(); (p = static_cast<const char*>(std::memchr(p, '\n', t_.data() + t_.size() - p)));)
            lines.push_back(static_cast<size_t>(++p - t_.data()));
        doc.index_positions(std::move(ends_), std::move(lines));
        return doc;
    }

private:
    std::string_view t_;
    bool keep_duplicates_ = false;
    size_t i_ = 0;
    std::string error_;
    std::vector<size_t> ends_;  // preorder: slot reserved at value start, filled with the end offset
    // Members and elements of the containers being read, innermost last: a container is built
    // once at its end, at its exact size, instead of growing member by member.
    std::vector<std::pair<std::string, Json>> members_;
    std::vector<Json> elements_;

    // Line and column of a byte offset, for the one error a parse reports.
    Pos pos_at(size_t off) const {
        off = std::min(off, t_.size());
        Pos p{1, off};
        if (off == 0) return p;
        const char* base = t_.data();
        for (const char* q = base; (q = static_cast<const char*>(std::memchr(q, '\n', base + off - q)));) {
            ++p.line;
            p.column = off - static_cast<size_t>(++q - base);
        }
        return p;
    }
    // Where the caller has stepped past the offending byte, the distance from the line start is
    // that byte's 1-based column: in `[1 2]` the 2 is at offset 3, i_ is 4 and so is the column. A
    // cursor right at a line start would give 0 and is raised to 1.
    std::string fail(std::string_view msg) {
        auto p = pos_at(i_);
        if (p.column == 0) p.column = 1;
        return fmt::format("{} at line {} column {}", msg, p.line, p.column);
    }
    bool set_fail(std::string_view msg) {
        error_ = fail(msg);
        return false;
    }
    void skip_ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    bool eof_in(std::string_view what) { return set_fail(fmt::format("EOF while parsing {}", what)); }

    bool value(Json& out, int depth) {
        // A number inside 128 nested lists sits at depth 128 and still passes; inside 129 it is
        // refused.
        if (depth > kMaxDepth) return set_fail("recursion limit exceeded");
        if (i_ >= t_.size()) return eof_in("a value");
        // The slot is taken before any child is read, which puts a parent ahead of its children as
        // preorder() expects. It is kept as an index because nested values can reallocate ends_.
        const size_t slot = ends_.size();
        ends_.push_back({});
        bool ok;
        switch (t_[i_]) {
            case '{': ok = object(out, depth); break;
            case '[': ok = array(out, depth); break;
            case '"': {
                std::string s;
                ok = string(s);
                if (ok) out = std::move(s);
                break;
            }
            case 't': ok = literal("true", out, Json(true)); break;
            case 'f': ok = literal("false", out, Json(false)); break;
            case 'n': ok = literal("null", out, Json(nullptr)); break;
            // Any other byte goes to number(), which reports "expected value" if no number can
            // start there.
            default: ok = number(out); break;
        }
        if (ok) ends_[slot] = i_;
        return ok;
    }

    // Compares byte by byte so that the error lands on the first mismatch: `trux` fails at column
    // 4, while `tru` reports the end of the text. What follows the word is left for the caller to
    // judge.
    bool literal(std::string_view word, Json& out, Json v) {
        for (size_t k = 0; k < word.size(); ++k) {
            if (i_ + k >= t_.size()) {
                i_ = t_.size();
                return eof_in("a value");
            }
            if (t_[i_ + k] != word[k]) {
                i_ += k + 1;
                return set_fail("expected ident");
            }
        }
        i_ += word.size();
        out = std::move(v);
        return true;
    }

    // Checks the JSON grammar by hand first, since from_chars alone is laxer, then converts. Text
    // without a minus sign becomes unsigned and text with one becomes signed; a fraction or
    // exponent makes a double, so 1 and 1.0 stay distinct.
    bool number(Json& out) {
        const size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        if (i_ >= t_.size()) return eof_in("a value");
        // A leading zero ends the integer part, so in `01` the 1 is left over and the caller
        // refuses it.
        if (t_[i_] == '0') {
            ++i_;
        } else if (t_[i_] >= '1' && t_[i_] <= '9') {
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        } else {
            ++i_;
            return set_fail("expected value");
        }
        bool is_float = false;
        if (i_ < t_.size() && t_[i_] == '.') {
            is_float = true;
            ++i_;
            if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') return set_fail("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') return set_fail("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        std::string_view s = t_.substr(start, i_ - start);
        if (!is_float) {
            if (s[0] == '-') {
                int64_t v = 0;
                auto r = std::from_chars(s.data(), s.data() + s.size(), v);
                if (r.ec == std::errc()) {
                    out = v;
                    return true;
                }
            } else {
                uint64_t v = 0;
                auto r = std::from_chars(s.data(), s.data() + s.size(), v);
                if (r.ec == std::errc()) {
                    out = v;
                    return true;
                }
            }
        }
        // Integers too big for 64 bits also end up here: 18446744073709551616 is kept as a double,
        // with the rounding that brings. 1e400 does not fit a double either and is an error.
        double d = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        if (r.ec != std::errc() || !std::isfinite(d)) return set_fail("number out of range");
        out = d;
        return true;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate, which string() ensures. For 0x20AC
    // the three-byte branch gives E2 82 AC: the top 4 bits, then 6, then 6.
    static void put_utf8(std::string& o, uint32_t cp) {
        if (cp < 0x80) {
            o += static_cast<char>(cp);
        } else if (cp < 0x800) {
            o += static_cast<char>(0xC0 | (cp >> 6));
            o += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            o += static_cast<char>(0xE0 | (cp >> 12));
            o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            o += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            o += static_cast<char>(0xF0 | (cp >> 18));
            o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            o += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Takes exactly four hex digits, most significant first, and leaves the cursor after them.
    // Uppercase and lowercase digits may be mixed.
    bool hex4(uint32_t& v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= t_.size()) return eof_in("a string");
            char c = t_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return set_fail("invalid escape");
        }
        return true;
    }

    bool string(std::string& out) {
        ++i_;  // opening quote
        const size_t run_start = i_;
        // Fast path: no escapes.
        while (i_ < t_.size() && t_[i_] != '"' && t_[i_] != '\\' && static_cast<unsigned char>(t_[i_]) >= 0x20) ++i_;
        // The loop below goes on from where this run stopped: at the closing quote for a plain
        // string, otherwise at an escape, a control character or the end of the text.
        out.assign(t_.substr(run_start, i_ - run_start));
        while (true) {
            if (i_ >= t_.size()) return eof_in("a string");
            const char c = t_[i_];
            if (c == '"') {
                ++i_;
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                ++i_;
                return set_fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out += c;
                ++i_;
                continue;
            }
            ++i_;
            if (i_ >= t_.size()) return eof_in("a string");
            const char e = t_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp)) return false;
                    // Characters above 0xFFFF are written as two escapes, a high surrogate and
                    // then a low one. D83D and DE00 combine to 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600. A half on its own is no character and is refused.
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 < t_.size() && t_[i_] == '\\' && t_[i_ + 1] == 'u') {
                            i_ += 2;
                            uint32_t lo;
                            if (!hex4(lo)) return false;
                            if (lo < 0xDC00 || lo > 0xDFFF) return set_fail("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            return set_fail("lone leading surrogate in hex escape");
                        }
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return set_fail("lone trailing surrogate in hex escape");
                    }
                    put_utf8(out, cp);
                    break;
                }
                default: return set_fail("invalid escape");
            }
        }
        // A text is UTF-8 (escapes are ASCII, so the source's bytes between the quotes tell).
        if (!text::is_valid_utf8(t_.substr(run_start, i_ - 1 - run_start))) {
            i_ = run_start;  // the column of the opening quote
            return set_fail("invalid UTF-8 in a string");
        }
        return true;
    }

    bool array(Json& out, int depth) {
        ++i_;
        out = Json::array();
        skip_ws();
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return true;
        }
        // elements_ is one stack shared by all open lists, and this list owns the part from base
        // up. Inner lists push above that and cut back to their own base before they return.
        const size_t base = elements_.size();
        const bool ok = elements(depth);
        if (ok) {
            auto& list = out.get_ref<Json::array_t&>();
            list.reserve(elements_.size() - base);
            for (size_t k = base; k < elements_.size(); ++k) list.push_back(std::move(elements_[k]));
        }
        // Runs on failure too, dropping the moved-from or abandoned entries so that an enclosing
        // list finds only its own elements on top.
        elements_.resize(base);
        return ok;
    }

    bool elements(int depth) {
        while (true) {
            skip_ws();
            if (i_ >= t_.size()) return eof_in("a list");
            // Read into a local, not into a slot of elements_: lists nested in this value push
            // onto the same vector and may reallocate it.
            Json v;
            if (!value(v, depth + 1)) return false;
            elements_.push_back(std::move(v));
            skip_ws();
            if (i_ >= t_.size()) return eof_in("a list");
            if (t_[i_] == ',') {
                ++i_;
                skip_ws();
                // Checked here so that `[1,]` is named a trailing comma; going round the loop
                // would have reported "expected value" instead.
                if (i_ < t_.size() && t_[i_] == ']') {
                    ++i_;
                    return set_fail("trailing comma");
                }
                continue;
            }
            if (t_[i_] == ']') {
                ++i_;
                return true;
            }
            ++i_;
            return set_fail("expected `,` or `]`");
        }
    }

    // The keys of the object being read: members_[base..]. Small objects are searched in place;
    // from kIndexFrom members on, a hash set of member positions keeps each lookup constant.
    class KeyIndex {
    public:
        using Members = std::vector<std::pair<std::string, Json>>;
        // The hash and equality objects keep a pointer to this index, so it must not be copied or
        // moved once built.
        KeyIndex(const Members& m, size_t base) : m_(m), base_(base), set_(0, Hash{this}, Eq{this}) {}
        bool contains(const std::string& key) {
            const size_t count = m_.size() - base_;
            if (count < kIndexFrom) {
                for (size_t k = base_; k < m_.size(); ++k)
                    if (m_[k].first == key) return true;
                return false;
            }
            // Catches up with the members added since the last call: the first call at 16 members
            // inserts all 16, later ones insert just the new ones. Members of nested objects are
            // off the stack again by the time the next key is looked up.
            for (; indexed_ < count; ++indexed_) set_.insert(indexed_);
            // The set holds positions, not strings, so the sought key is lent to it under the
            // reserved position kProbe, which at() resolves through probe_. Positions also stay
            // valid when members_ reallocates, where references would not.
            probe_ = &key;
            const bool found = set_.count(kProbe) > 0;
            probe_ = nullptr;
            return found;
        }

    private:
        static constexpr size_t kIndexFrom = 16;
        static constexpr size_t kProbe = SIZE_MAX;
        std::string_view at(size_t i) const {
            return i == kProbe ? std::string_view(*probe_) : std::string_view(m_[base_ + i].first);
        }
        struct Hash {
            const KeyIndex* k;
            size_t operator()(size_t i) const { return std::hash<std::string_view>{}(k->at(i)); }
        };
        struct Eq {
            const KeyIndex* k;
            bool operator()(size_t a, size_t b) const { return k->at(a) == k->at(b); }
        };
        const Members& m_;
        size_t base_;
        const std::string* probe_ = nullptr;
        size_t indexed_ = 0;
        std::unordered_set<size_t, Hash, Eq> set_;
    };

    bool object(Json& out, int depth) {
        ++i_;
        out = Json::object();
        skip_ws();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return true;
        }
        // Same stack discipline as in array(): members from base up belong to this object, and
        // inner objects remove theirs before returning.
        const size_t base = members_.size();
        const bool ok = object_members(depth, base);
        if (ok) {
            // ordered_map is a vector of members: appending directly keeps reading linear (its own
            // lookups walk the vector) and lets a repeated key follow the first.
            using Container = Json::object_t::Container;
            auto& members = static_cast<Container&>(out.get_ref<Json::object_t&>());
            members.reserve(members_.size() - base);
            for (size_t k = base; k < members_.size(); ++k)
                members.emplace_back(std::move(members_[k].first), std::move(members_[k].second));
        }
        members_.resize(base);
        return ok;
    }

    bool object_members(int depth, size_t base) {
        KeyIndex keys(members_, base);
        while (true) {
            skip_ws();
            if (i_ >= t_.size()) return eof_in("an object");
            if (t_[i_] != '"') {
                ++i_;
                return set_fail("key must be a string");
            }
            std::string key;
            if (!string(key)) return false;
            // Tested before the value is read, so the error points at the end of the repeated key:
            // `{"a":1,"a":2}` fails at column 10.
            if (!keep_duplicates_ && keys.contains(key)) return set_fail(fmt::format("duplicate field `{}`", key));
            skip_ws();
            if (i_ >= t_.size()) return eof_in("an object");
            if (t_[i_] != ':') {
                ++i_;
                return set_fail("expected `:`");
            }
            ++i_;
            skip_ws();
            Json v;
            if (!value(v, depth + 1)) return false;
            members_.emplace_back(std::move(key), std::move(v));
            skip_ws();
            if (i_ >= t_.size()) return eof_in("an object");
            if (t_[i_] == ',') {
                ++i_;
                skip_ws();
                if (i_ < t_.size() && t_[i_] == '}') {
                    ++i_;
                    return set_fail("trailing comma");
                }
                continue;
            }
            if (t_[i_] == '}') {
                ++i_;
                return true;
            }
            ++i_;
            return set_fail("expected `,` or `}`");
        }
    }
};

// Must visit nodes in the order value() reserved its slots: the node itself, then its members or
// elements as stored. Any other order would pair nodes with the wrong offsets.
void preorder(const Json& j, std::vector<const Json*>& out) {
    out.push_back(&j);
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) preorder(it.value(), out);
    } else if (j.is_array()) {
        for (const auto& e : j) preorder(e, out);
    }
}

bool is_int(const Json& j) { return j.is_number_integer(); }  // signed or unsigned

}  // namespace

namespace {

// First slot to try for a node. The shift drops low address bits that alignment leaves mostly
// equal, and the multiplication spreads the rest. The mask must be a power of two minus one.
size_t slot_of(const Json* p, size_t mask) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}

}  // namespace

// Drops any earlier index as well, so the next question for a position rebuilds it from the new
// offsets.
void Document::index_positions(std::vector<size_t> ends_preorder, std::vector<size_t> line_starts) {
    ends_preorder_ = std::move(ends_preorder);
    line_starts_ = std::move(line_starts);
    ends_.clear();
    indexed_ = false;
}

// Writes mutable members although const, so the first position lookup on a document must not run
// at the same time as another one.
void Document::build_index() const {
    // Set before the checks below, so that a tree without usable positions is walked once and not
    // again on each lookup.
    indexed_ = true;
    std::vector<const Json*> nodes;
    nodes.reserve(ends_preorder_.size());
    preorder(root, nodes);
    // A count that differs from the parse means the tree has changed and offsets can no longer be
    // matched to nodes. A lone root needs no table.
    if (nodes.size() != ends_preorder_.size() || nodes.size() < 2) return;
    // At least twice as many slots as nodes, so 10 nodes get 32. The table is never full, which is
    // what ends the probing loops here and in end_of().
    size_t cap = 16;
    while (cap < 2 * nodes.size()) cap *= 2;
    ends_.assign(cap, {nullptr, 0});
    // Starts at 1 because the root lives inside the Document and changes address when that is
    // moved; end_of() answers for it from the first offset instead.
    for (size_t k = 1; k < nodes.size(); ++k) {
        size_t s = slot_of(nodes[k], cap - 1);
        while (ends_[s].first) s = (s + 1) & (cap - 1);
        ends_[s] = {nodes[k], ends_preorder_[k]};
    }
}

Pos Document::pos_of(size_t offset) const {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    if (it == line_starts_.begin()) return {1, offset};
    const auto line = static_cast<size_t>(it - line_starts_.begin());
    return {line, offset - *(it - 1)};
}

// Finds nodes by address, so the argument must be a reference into this document's tree; an equal
// copy elsewhere gives no position.
std::optional<Pos> Document::end_of(const Json& node) const {
    if (&node == &root) return ends_preorder_.empty() ? std::nullopt : std::optional<Pos>(pos_of(ends_preorder_[0]));
    if (!indexed_) build_index();
    if (ends_.empty()) return std::nullopt;
    const size_t mask = ends_.size() - 1;
    for (size_t s = slot_of(&node, mask); ends_[s].first; s = (s + 1) & mask)
        if (ends_[s].first == &node) return pos_of(ends_[s].second);
    return std::nullopt;
}

// An unknown position becomes an empty text, so callers can append the result without checking.
std::string Document::where(const Json& node) const {
    auto p = end_of(node);
    if (!p) return {};
    return fmt::format(" at line {} column {}", p->line, p->column);
}

Result<Document> parse_document(std::string_view text) { return Parser(text).run(); }
Result<Document> parse_document_keeping_duplicates(std::string_view text) { return Parser(text, true).run(); }

// Only the tree is handed out; the positions go away with the document.
Result<Json> parse_strict(std::string_view text) {
    auto d = parse_document(text);
    if (!d) return err(d.error());
    return std::move(d.value().root);
}

bool strict_equal(const Json& a, const Json& b) {
    if (is_int(a) && is_int(b)) {
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
        // The parser stores 5 as unsigned, while a value built from a C++ int is signed, and the
        // two must still compare equal. The sign is tested before the cast, since -1 would
        // otherwise turn into the largest uint64_t.
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const Json& u = a.is_number_unsigned() ? a : b;
            const Json& s = a.is_number_unsigned() ? b : a;
            const auto sv = s.get<int64_t>();
            return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
        }
        return a.get<int64_t>() == b.get<int64_t>();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            // With equal sizes, finding each key of a in b is enough to show that the key sets
            // match, as long as neither object repeats a key. Member order plays no part.
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it) {
                auto jt = b.find(it.key());
                if (jt == b.end() || !strict_equal(it.value(), jt.value())) return false;
            }
            return true;
        }
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (size_t k = 0; k < a.size(); ++k)
                if (!strict_equal(a[k], b[k])) return false;
            return true;
        }
        case Json::value_t::number_float: return a.get<double>() == b.get<double>();
        default: return a == b;
    }
}

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The replace handler writes U+FFFD in place of bytes that are not valid UTF-8, where the
// library's default would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump_pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// Indents a value for embedding in text already nested depth levels deep. The first line gets no
// padding, as it continues the caller's line; at depth 2 the others gain four spaces. Newlines
// within strings are printed escaped, so a raw one is always a line break of the layout.
std::string dump_pretty(const Json& j, int depth) {
    const std::string flat = dump_pretty(j);
    if (depth <= 0) return flat;
    const std::string pad(static_cast<size_t>(depth) * 2, ' ');
    std::string out;
    out.reserve(flat.size() + flat.size() / 8);
    for (char c : flat) {
        out += c;
        if (c == '\n') out += pad;
    }
    return out;
}

// Signed and unsigned integers are fetched by their own type, so values above INT64_MAX print
// correctly. Strings go through dump() and appear quoted and escaped.
std::string describe(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", j.get<int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.get<uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", j.get<double>());
        case Json::value_t::string: return fmt::format("string {}", dump(j));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// Null means the key is absent or this is no object; a key holding JSON null gives a pointer to
// that null value. The pointer leads into the object and is good only while it stays unchanged.
const Json* Fields::get(std::string_view key) const {
    if (!obj_.is_object()) return nullptr;
    auto it = obj_.find(std::string(key));
    return it == obj_.end() ? nullptr : &it.value();
}

// A member that is present but null counts as found, so rejecting null is up to the typed read
// that follows.
Result<const Json*> Fields::required(std::string_view key) const {
    if (const Json* v = get(key)) return v;
    return err(error(fmt::format("missing field `{}`", key)));
}

Result<std::string> read_string(const Document& doc, const Json& v) {
    if (!v.is_string()) return err(fmt::format("invalid type: {}, expected a string{}", describe(v), doc.where(v)));
    return v.get<std::string>();
}

Result<bool> read_bool(const Document& doc, const Json& v) {
    if (!v.is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean{}", describe(v), doc.where(v)));
    return v.get<bool>();
}

Result<uint64_t> read_u64(const Document& doc, const Json& v, uint64_t max, std::string_view type_name) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u <= max) return u;
        return err(fmt::format("invalid value: {}, expected {}{}", describe(v), type_name, doc.where(v)));
    }
    // In a parsed document a signed integer is one written with a minus sign. It is reported as a
    // bad value, whereas 1.0 or a string is a bad type.
    if (v.is_number_integer())
        return err(fmt::format("invalid value: {}, expected {}{}", describe(v), type_name, doc.where(v)));
    return err(fmt::format("invalid type: {}, expected {}{}", describe(v), type_name, doc.where(v)));
}

Result<int64_t> read_i64(const Document& doc, const Json& v, int64_t min, int64_t max, std::string_view type_name) {
    if (v.is_number_integer()) {
        bool fits;
        int64_t s = 0;
        if (v.is_number_unsigned()) {
            const auto u = v.get<uint64_t>();
            // Above INT64_MAX the cast below would wrap to a negative number, so fits keeps
            // 9223372036854775808 from passing as a small value. Both limits are inclusive.
            fits = u <= static_cast<uint64_t>(INT64_MAX);
            s = static_cast<int64_t>(u);
        } else {
            fits = true;
            s = v.get<int64_t>();
        }
        if (fits && s >= min && s <= max) return s;
        return err(fmt::format("invalid value: {}, expected {}{}", describe(v), type_name, doc.where(v)));
    }
    return err(fmt::format("invalid type: {}, expected {}{}", describe(v), type_name, doc.where(v)));
}

// Integers are accepted too, so 5 reads as 5.0; beyond 2^53 they may be rounded to the nearest
// double.
Result<double> read_f64(const Document& doc, const Json& v) {
    if (v.is_number_float()) return v.get<double>();
    if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
    return err(fmt::format("invalid type: {}, expected f64{}", describe(v), doc.where(v)));
}

// ---- JsonBox

JsonBox::JsonBox() noexcept = default;
JsonBox::JsonBox(const Json& v) : v_(std::make_unique<Json>(v)) {}
JsonBox::JsonBox(Json&& v) : v_(std::make_unique<Json>(std::move(v))) {}
// A deep copy: the two boxes share nothing afterwards, and an empty box copies as empty.
JsonBox::JsonBox(const JsonBox& o) : v_(o.v_ ? std::make_unique<Json>(*o.v_) : nullptr) {}
JsonBox::JsonBox(JsonBox&& o) noexcept = default;
JsonBox& JsonBox::operator=(const JsonBox& o) {
    // Goes through the const get(), so assigning from an empty box leaves this one holding a null
    // value. It reads the same as an empty one.
    if (this != &o) *this = o.get();
    return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& o) noexcept = default;
JsonBox& JsonBox::operator=(const Json& v) {
    // Assigning the box its own value is skipped, since there is nothing to copy.
    if (v_ && v_.get() != &v) {
        *v_ = v;
    } else if (!v_) {
        v_ = std::make_unique<Json>(v);
    }
    return *this;
}
JsonBox& JsonBox::operator=(Json&& v) {
    if (v_) {
        *v_ = std::move(v);
    } else {
        v_ = std::make_unique<Json>(std::move(v));
    }
    return *this;
}
JsonBox::~JsonBox() = default;

JsonBox JsonBox::object() { return JsonBox(Json(Json::value_t::object)); }

// Reading an empty box allocates nothing: all such reads return the same static null, so its
// address says nothing about which box was read.
const Json& JsonBox::get() const {
    static const Json null_value;
    return v_ ? *v_ : null_value;
}
// The caller may write through this reference, so an empty box first gets a null value of its own.
Json& JsonBox::get() {
    if (!v_) v_ = std::make_unique<Json>();
    return *v_;
}

}  // namespace zt::json
