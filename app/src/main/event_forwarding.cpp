#include "event_forwarding.hpp"

namespace talvik::shell {

nlohmann::json sorted_payload(const nlohmann::ordered_json& payload) {
    using Type = nlohmann::ordered_json::value_t;
    switch (payload.type()) {
        case Type::object: {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& [key, value] : payload.items()) {
                object[key] = sorted_payload(value);
            }
            return object;
        }
        case Type::array: {
            nlohmann::json array = nlohmann::json::array();
            for (const auto& item : payload) {
                array.push_back(sorted_payload(item));
            }
            return array;
        }
        case Type::string:
            return payload.get_ref<const std::string&>();
        case Type::boolean:
            return payload.get<bool>();
        case Type::number_integer:
            return payload.get<std::int64_t>();
        case Type::number_unsigned:
            return payload.get<std::uint64_t>();
        case Type::number_float:
            return payload.get<double>();
        default:
            return nullptr;
    }
}

}  // namespace talvik::shell
