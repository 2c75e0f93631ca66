/*
 * Turns a StoreError into text by visiting its variant with one overload per alternative;
 * fmt_store_error is the free-function form of the same call.
 */
#include "model/stores/store_error.hpp"

namespace talvik::model {
namespace {

// A new alternative in the variant needs an overload here, or std::visit does not compile.
struct Text {
    std::string operator()(const StoreError::Io& io) const {
        return "I/O error: " + io.error.message();
    }
    std::string operator()(const StoreError::Json& json) const {
        return "JSON error: " + json.message;
    }
    // Shows the backup path only; the reader's reason stays in the struct, unlike in the
    // CorruptInPlace text.
    std::string operator()(const StoreError::Corrupt& corrupt) const {
        return "store is corrupt and was backed up at " + corrupt.backup.string();
    }
    std::string operator()(const StoreError::InvalidProfile& invalid) const {
        return "invalid host profile: " + invalid.message;
    }
    std::string operator()(const StoreError::CorruptInPlace& corrupt) const {
        return "store is corrupt and was left in place at " + corrupt.file.string() + ": " +
               corrupt.reason;
    }
};

}  // namespace

std::string StoreError::message() const {
    return std::visit(Text{}, kind);
}

std::string fmt_store_error(const StoreError& error) {
    return error.message();
}

}  // namespace talvik::model
