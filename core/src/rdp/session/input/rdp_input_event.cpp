#include "rdp/session/input/rdp_input_event.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvik::rdp {

namespace {

using json::Value;
using Type = Value::Type;

enum class Kind { key, unicode, mouse_move, mouse_button, wheel, release_all };

// The members of each kind in the order of the array form.
struct Shape {
    std::string_view name;
    Kind kind;
    std::array<std::string_view, 2> members;
    std::size_t count;
};

constexpr std::array<Shape, 6> shapes{{
    {"key", Kind::key, {"code", "pressed"}, 2},
    {"unicode", Kind::unicode, {"text", ""}, 1},
    {"mouse_move", Kind::mouse_move, {"x", "y"}, 2},
    {"mouse_button", Kind::mouse_button, {"button", "pressed"}, 2},
    {"wheel", Kind::wheel, {"vertical", "units"}, 2},
    {"release_all", Kind::release_all, {"", ""}, 0},
}};

// The values of a kind's members, in table order.
using Fields = std::array<const Value*, 2>;

RdpInputReadError error(std::string message) {
    return RdpInputReadError{std::move(message)};
}

std::string quoted_name(std::string_view name) {
    return "`" + std::string(name) + "`";
}

RdpInputReadError wrong_type(std::string_view member, const Value& value,
                             std::string_view expected) {
    return error(quoted_name(member) + ": expected " + std::string(expected) + ", found " +
                 value.describe());
}

Result<std::string, RdpInputReadError> read_text(std::string_view member, const Value& value) {
    if (!value.is(Type::String)) {
        return fail(wrong_type(member, value, "a string"));
    }
    return value.as_string();
}

Result<bool, RdpInputReadError> read_boolean(std::string_view member, const Value& value) {
    if (!value.is(Type::Boolean)) {
        return fail(wrong_type(member, value, "a boolean"));
    }
    return value.as_boolean();
}

// A Float whose literal has neither fraction nor exponent is an integer beyond 64 bits.
bool is_integer_literal(std::string_view literal) {
    return literal.find_first_of(".eE") == std::string_view::npos;
}

// Integers only by their type tag: 3.0, 1e1 and "3" are not integers, and a value beyond the
// member's width is refused rather than clamped or wrapped.
template <class T>
Result<T, RdpInputReadError> read_integer(std::string_view member, const Value& value) {
    constexpr auto min = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    const auto out_of_range = [&] {
        return fail(error(quoted_name(member) + ": " + value.describe() + " is out of range " +
                          std::to_string(min) + " to " + std::to_string(max)));
    };
    switch (value.type()) {
        case Type::Unsigned:
            if (value.as_unsigned() <= max) {
                return static_cast<T>(value.as_unsigned());
            }
            return out_of_range();
        case Type::Negative:
            if (value.as_negative() >= min) {
                return static_cast<T>(value.as_negative());
            }
            return out_of_range();
        case Type::Float:
            if (is_integer_literal(value.as_string())) {
                return out_of_range();
            }
            break;
        default:
            break;
    }
    const std::string width = std::to_string(8 * sizeof(T));
    return fail(wrong_type(member, value,
                           (min < 0 ? "a signed " : "an unsigned ") + width + "-bit integer"));
}

Result<const Shape*, RdpInputReadError> find_shape(const Value& kind) {
    if (!kind.is(Type::String)) {
        return fail(wrong_type("kind", kind, "a string"));
    }
    for (const Shape& shape : shapes) {
        if (shape.name == kind.as_string()) {
            return &shape;
        }
    }
    return fail(error("`kind`: unknown kind " + json::quote_for_message(kind.as_string())));
}

// Collects the kind's members from an object: other members are skipped whatever they hold.
Result<Fields, RdpInputReadError> object_fields(const Value& object, const Shape& shape) {
    Fields fields{};
    for (const Value::Member& member : object.members()) {
        for (std::size_t index = 0; index < shape.count; ++index) {
            if (member.key != shape.members[index]) {
                continue;
            }
            if (fields[index] != nullptr) {
                return fail(error(quoted_name(member.key) + ": given twice"));
            }
            fields[index] = &member.value;
        }
    }
    for (std::size_t index = 0; index < shape.count; ++index) {
        if (fields[index] == nullptr) {
            return fail(error("missing member " + quoted_name(shape.members[index]) + " of kind " +
                              quoted_name(shape.name)));
        }
    }
    return fields;
}

using Found = Result<std::pair<const Shape*, Fields>, RdpInputReadError>;

Found read_object(const Value& object) {
    const Value* kind = nullptr;
    for (const Value::Member& member : object.members()) {
        if (member.key == "kind") {
            if (kind != nullptr) {
                return fail(error("`kind`: given twice"));
            }
            kind = &member.value;
        }
    }
    if (kind == nullptr) {
        return fail(error("missing member `kind`"));
    }
    auto shape = find_shape(*kind);
    if (!shape) {
        return fail(std::move(shape.error()));
    }
    auto fields = object_fields(object, **shape);
    if (!fields) {
        return fail(std::move(fields.error()));
    }
    return std::pair{*shape, *fields};
}

Found array_fields(const Value& array) {
    const std::vector<Value>& items = array.items();
    if (items.empty()) {
        return fail(error("an empty array names no kind"));
    }
    auto shape = find_shape(items.front());
    if (!shape) {
        return fail(std::move(shape.error()));
    }
    const std::size_t expected = (*shape)->count + 1;
    if (items.size() != expected) {
        return fail(error("kind " + quoted_name((*shape)->name) + " takes " +
                          std::to_string(expected) + " array elements, found " +
                          std::to_string(items.size())));
    }
    Fields fields{};
    for (std::size_t index = 0; index < (*shape)->count; ++index) {
        fields[index] = &items[index + 1];
    }
    return std::pair{*shape, fields};
}

}  // namespace

Result<RdpInputEvent, RdpInputReadError> read_rdp_input_event(const json::Value& value) {
    Found found = fail(wrong_type("event", value, "an object or an array"));
    if (value.is(Type::Object)) {
        found = read_object(value);
    } else if (value.is(Type::Array)) {
        found = array_fields(value);
    }
    if (!found) {
        return fail(std::move(found.error()));
    }
    // Not a structured binding: clang 14 cannot capture those in the lambdas below.
    const Shape* shape = found->first;
    const Fields& fields = found->second;
    // Each member converted in table order; the first failure is the event's.
    const auto member = [&](std::size_t index) -> const Value& { return *fields[index]; };
    const auto name = [&](std::size_t index) { return shape->members[index]; };
    switch (shape->kind) {
        case Kind::key: {
            auto code = read_text(name(0), member(0));
            if (!code) {
                return fail(std::move(code.error()));
            }
            auto pressed = read_boolean(name(1), member(1));
            if (!pressed) {
                return fail(std::move(pressed.error()));
            }
            return RdpInputEvent{KeyInput{std::move(*code), *pressed}};
        }
        case Kind::unicode: {
            auto text = read_text(name(0), member(0));
            if (!text) {
                return fail(std::move(text.error()));
            }
            return RdpInputEvent{UnicodeInput{std::move(*text)}};
        }
        case Kind::mouse_move: {
            auto x = read_integer<std::uint16_t>(name(0), member(0));
            if (!x) {
                return fail(std::move(x.error()));
            }
            auto y = read_integer<std::uint16_t>(name(1), member(1));
            if (!y) {
                return fail(std::move(y.error()));
            }
            return RdpInputEvent{MouseMoveInput{*x, *y}};
        }
        case Kind::mouse_button: {
            auto button = read_integer<std::uint8_t>(name(0), member(0));
            if (!button) {
                return fail(std::move(button.error()));
            }
            auto pressed = read_boolean(name(1), member(1));
            if (!pressed) {
                return fail(std::move(pressed.error()));
            }
            return RdpInputEvent{MouseButtonInput{*button, *pressed}};
        }
        case Kind::wheel: {
            auto vertical = read_boolean(name(0), member(0));
            if (!vertical) {
                return fail(std::move(vertical.error()));
            }
            auto units = read_integer<std::int16_t>(name(1), member(1));
            if (!units) {
                return fail(std::move(units.error()));
            }
            return RdpInputEvent{WheelInput{*vertical, *units}};
        }
        case Kind::release_all:
            break;
    }
    return RdpInputEvent{ReleaseAllInput{}};
}

Result<RdpInputEvent, RdpInputReadError> parse_rdp_input_event(std::string_view text) {
    auto value = json::parse(text);
    if (!value) {
        return fail(error(std::move(value.error().message)));
    }
    return read_rdp_input_event(*value);
}

}  // namespace talvik::rdp
