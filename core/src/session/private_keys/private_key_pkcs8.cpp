#include "session/private_keys/private_key_pkcs8.hpp"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <memory>

namespace talvik::session::key_format {
namespace {

struct FreePbe2 {
    void operator()(PBE2PARAM* value) const noexcept { PBE2PARAM_free(value); }
};
struct FreePbkdf2 {
    void operator()(PBKDF2PARAM* value) const noexcept { PBKDF2PARAM_free(value); }
};
struct FreeScrypt {
    void operator()(SCRYPT_PARAMS* value) const noexcept { SCRYPT_PARAMS_free(value); }
};
struct FreePbe {
    void operator()(PBEPARAM* value) const noexcept { PBEPARAM_free(value); }
};

template <class T, class Free>
std::unique_ptr<T, Free> unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
    if (parameter == nullptr || parameter->type != V_ASN1_SEQUENCE) {
        return nullptr;
    }
    return std::unique_ptr<T, Free>(static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter)));
}

std::optional<std::uint64_t> value_of(const ASN1_INTEGER* integer) {
    std::uint64_t value = 0;
    if (integer == nullptr || ASN1_INTEGER_get_uint64(&value, integer) != 1) {
        return std::nullopt;
    }
    return value;
}

std::optional<PrivateKeyErrorKind> check_iterations(const ASN1_INTEGER* integer) {
    const auto iterations = value_of(integer);
    if (!iterations) {
        return PrivateKeyErrorKind::Corrupt;
    }
    if (*iterations > max_pbkdf2_iterations) {
        return PrivateKeyErrorKind::Unsupported;
    }
    return std::nullopt;
}

std::optional<PrivateKeyErrorKind> check_scrypt(const SCRYPT_PARAMS& scrypt) {
    const auto n = value_of(scrypt.costParameter);
    const auto r = value_of(scrypt.blockSize);
    const auto p = value_of(scrypt.parallelizationParameter);
    if (!n || !r || !p) {
        return PrivateKeyErrorKind::Corrupt;
    }
    // Each factor alone within the limit keeps the product from overflowing.
    if (*n > max_scrypt_cost || *r > max_scrypt_cost || *p > max_scrypt_cost ||
        *n * *r > max_scrypt_cost || *n * *r * *p > max_scrypt_cost) {
        return PrivateKeyErrorKind::Unsupported;
    }
    return std::nullopt;
}

std::optional<PrivateKeyErrorKind> check_pbes2(const ASN1_TYPE* parameter) {
    const auto pbes2 = unpack<PBE2PARAM, FreePbe2>(ASN1_ITEM_rptr(PBE2PARAM), parameter);
    if (!pbes2 || pbes2->keyfunc == nullptr) {
        return PrivateKeyErrorKind::Corrupt;
    }
    switch (OBJ_obj2nid(pbes2->keyfunc->algorithm)) {
        case NID_id_pbkdf2: {
            const auto pbkdf2 = unpack<PBKDF2PARAM, FreePbkdf2>(ASN1_ITEM_rptr(PBKDF2PARAM),
                                                                pbes2->keyfunc->parameter);
            return pbkdf2 ? check_iterations(pbkdf2->iter) : PrivateKeyErrorKind::Corrupt;
        }
        case NID_id_scrypt: {
            const auto scrypt = unpack<SCRYPT_PARAMS, FreeScrypt>(ASN1_ITEM_rptr(SCRYPT_PARAMS),
                                                                  pbes2->keyfunc->parameter);
            return scrypt ? check_scrypt(*scrypt) : PrivateKeyErrorKind::Corrupt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<PrivateKeyErrorKind> check_pkcs8_key_derivation(const X509_SIG& envelope) {
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(&envelope, &algorithm, nullptr);
    if (algorithm == nullptr) {
        return PrivateKeyErrorKind::Corrupt;
    }
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        return check_pbes2(algorithm->parameter);
    }
    // The older schemes of PKCS#5 and PKCS#12 carry a salt and an iteration count.
    const auto pbe = unpack<PBEPARAM, FreePbe>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
    return pbe ? check_iterations(pbe->iter) : std::nullopt;
}

}  // namespace talvik::session::key_format
