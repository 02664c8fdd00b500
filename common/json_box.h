// A JSON value held by a record that many units read but few work with: the header needs only
// the type's name (common/json_fwd.h), and the value lives on the heap. Copies are deep; an
// empty holder reads as null. Code that works with the value includes common/json.h and reaches
// it with * or ->.
#pragma once
#include <initializer_list>
#include <memory>

#include "common/json_fwd.h"

namespace zt::json {

class JsonBox {
public:
    JsonBox() noexcept;  // null
    JsonBox(const Json& v);  // NOLINT: stands in for the value
    JsonBox(Json&& v);       // NOLINT
    // A braced list is refused: {{"k", v}} would be read as the value's own list, the array
    // ["k", v], not the object {"k": v}. Build the Json first: JsonBox(Json{{"k", v}}).
    struct BracedList {
        template <class... A>
        BracedList(A&&...) {}  // NOLINT
    };
    JsonBox(std::initializer_list<BracedList>) = delete;
    JsonBox(const JsonBox& o);
    JsonBox(JsonBox&& o) noexcept;
    JsonBox& operator=(const JsonBox& o);
    JsonBox& operator=(JsonBox&& o) noexcept;
    JsonBox& operator=(const Json& v);
    JsonBox& operator=(Json&& v);
    ~JsonBox();

    // An empty object.
    static JsonBox object();

    // The value (null for an empty holder).
    const Json& get() const;
    Json& get();
    const Json& operator*() const { return get(); }
    Json& operator*() { return get(); }
    const Json* operator->() const { return &get(); }
    Json* operator->() { return &get(); }
    operator const Json&() const { return get(); }  // NOLINT

private:
    std::unique_ptr<Json> v_;
};

}  // namespace zt::json
