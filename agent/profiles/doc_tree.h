// The parsed document as the profiles reader sees it, whichever the syntax:
// tables (keys in the order written, repeats kept), arrays and scalars, each with its place in the text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zt::profiles {

enum class Syntax : uint8_t { Toml, Json };

struct TextPos {
    uint32_t line = 0;  // 0: unknown
    uint32_t column = 0;
};

struct DocEntry;

struct DocNode {
    enum class Kind : uint8_t { Null, Bool, Integer, Float, String, Array, Table, DateTime };

    Kind kind = Kind::Null;
    bool flag = false;        // Bool
    bool negative = false;    // Integer: value is -magnitude when set
    uint64_t magnitude = 0;   // Integer
    double real = 0;          // Float
    std::string text;         // String; DateTime as written
    std::vector<DocNode> items;     // Array
    std::vector<DocEntry> entries;  // Table
    TextPos pos;

    bool is(Kind k) const { return kind == k; }
    // Fits 0..max as an integer.
    bool unsigned_at_most(uint64_t max) const { return kind == Kind::Integer && !negative && magnitude <= max; }
};

struct DocEntry {
    std::string key;
    TextPos pos;  // of the key where known, else of its value
    DocNode value;
};

struct DocTree {
    Syntax syntax = Syntax::Toml;
    DocNode root;
};

// The two front ends; a syntax error is the parser's message with its line and column.
Result<DocTree> parse_toml_tree(std::string_view text);
// Repeated keys are kept in order; the reading layer refuses them in records and lets
// the later one win in maps.
Result<DocTree> parse_json_tree(std::string_view text);

}  // namespace zt::profiles
