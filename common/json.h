// JSON: nlohmann's ordered value type plus a strict reader.
// The strict reader refuses duplicate keys, keeps integers and floats apart,
// and remembers where each value stood so that record readers can name line and column.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::json {

// The deepest nesting the program's readers accept: a value below this many containers (the
// root at depth 0) is refused ("recursion limit exceeded"), so no reader recurses further.
inline constexpr int kMaxDepth = 128;

struct Pos {
    size_t line = 0;
    size_t column = 0;
};

// A parsed document and the end position of each of its values.
class Document {
public:
    Document() = default;
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;
    // Positions are tied to this document's values: a copy would lose them.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Json root;
    // " at line L column C" for the end of the given value of this document; empty if unknown.
    std::string where(const Json& node) const;
    std::optional<Pos> end_of(const Json& node) const;

    // Internal: filled by the parser with the byte offset where each value ends (preorder) and
    // the offset of each line's start.
    void index_positions(std::vector<size_t> ends_preorder, std::vector<size_t> line_starts);

private:
    Pos pos_of(size_t offset) const;
    // Built at the first position asked for (most documents never need one): the values below
    // the root by address (their addresses survive a move), open addressing. A tree changed
    // since the parse has no positions.
    void build_index() const;
    std::vector<size_t> ends_preorder_;
    mutable std::vector<std::pair<const Json*, size_t>> ends_;
    mutable bool indexed_ = false;
    std::vector<size_t> line_starts_;
};

// Parses exactly one JSON value (whitespace around it allowed).
// Errors read like "duplicate field `a` at line 1 column 12".
Result<Document> parse_document(std::string_view text);
// Same, but an object may hold a key more than once, each entry in the order written
// (find() and [] see the first). For readers that decide themselves what a repeated key means.
Result<Document> parse_document_keeping_duplicates(std::string_view text);
Result<Json> parse_strict(std::string_view text);

// Equality that keeps 1 and 1.0 apart; objects compare as key sets, arrays by order.
bool strict_equal(const Json& a, const Json& b);

// A figure as a number, or null when it is not finite (NaN, infinity).
Json number_or_null(double v);

// Compact text (no spaces), UTF-8 kept as is.
std::string dump(const Json& j);
// Two-space indented text.
std::string dump_pretty(const Json& j);

// Short description of a value for type errors: `string "x"`, `integer `5``, `map`, ...
std::string describe(const Json& j);

// Reads the fields of one object, in the style of a typed record reader.
class Fields {
public:
    Fields(const Document& doc, const Json& obj) : doc_(doc), obj_(obj) {}
    bool is_object() const { return obj_.is_object(); }
    const Json* get(std::string_view key) const;
    // The value, or "missing field `key`" with the object's position.
    Result<const Json*> required(std::string_view key) const;
    // An error text positioned at the end of this object.
    std::string error(std::string_view msg) const { return std::string(msg) + doc_.where(obj_); }
    // An error text positioned at the end of the given value.
    std::string error_at(const Json& node, std::string_view msg) const {
        return std::string(msg) + doc_.where(node);
    }
    const Json& object() const { return obj_; }
    const Document& doc() const { return doc_; }

private:
    const Document& doc_;
    const Json& obj_;
};

// Typed reads with serde-like errors ("invalid type: string \"x\", expected u32 at line 1 column 9").
Result<std::string> read_string(const Document& doc, const Json& v);
Result<bool> read_bool(const Document& doc, const Json& v);
Result<uint64_t> read_u64(const Document& doc, const Json& v, uint64_t max = UINT64_MAX,
                          std::string_view type_name = "u64");
Result<int64_t> read_i64(const Document& doc, const Json& v, int64_t min = INT64_MIN, int64_t max = INT64_MAX,
                         std::string_view type_name = "i64");
Result<double> read_f64(const Document& doc, const Json& v);

}  // namespace zt::json
