#pragma once

#include <string>

#include "common/result.hpp"

namespace talvik::shell {

// The answer of one command: the JSON text of its result, or the error text the page sees.
using CommandOutcome = Result<std::string, std::string>;

inline CommandOutcome null_result() {
    return std::string("null");
}

}  // namespace talvik::shell
