/*
 * Words a SecretFailure for people: fixed text for NoEntry, a prefix before the detail for
 * StorageNotAccessible, the bare detail for Other.
 */
#include "model/credentials/secret_facade.hpp"

namespace talvik::model {

std::string SecretFailure::message() const {
    switch (kind) {
        case SecretFailureKind::NoEntry:
            return "no matching entry in the secret store";
        case SecretFailureKind::StorageNotAccessible:
            return "secret storage is not accessible: " + detail;
        case SecretFailureKind::Other:
            break;
    }
    return detail;
}

}  // namespace talvik::model
