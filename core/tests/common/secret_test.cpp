/*
 * Checks that secret text is zeroed in memory and not merely dropped. The wipe tests note the
 * address and capacity of a buffer, wipe it, and then read the same memory through all_zero(),
 * including the part past the text. The other tests cover the terminator, the empty state, and
 * what moving and copying leave behind.
 */
#include "common/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace talvik {
namespace {

bool all_zero(const char* data, std::size_t size) {
    return std::all_of(data, data + size, [](char c) { return c == 0; });
}

TEST(SecretString, HoldsTextWithTerminator) {
    SecretString secret("hunter2");
    EXPECT_EQ(secret.view(), "hunter2");
    EXPECT_EQ(secret.size(), 7u);
    EXPECT_STREQ(secret.c_str(), "hunter2");
    EXPECT_STREQ(SecretString().c_str(), "");
    EXPECT_TRUE(SecretString().empty());
}

TEST(SecretString, WipeClearsTheWholeAllocation) {
    SecretString secret("correct horse");
    secret.append(" battery staple, and more text to force growth of the buffer");
    // Both are noted before the wipe, and the assertion below makes sure that there is spare room
    // past the text to check.
    const char* storage = secret.storage();
    const std::size_t capacity = secret.capacity();
    ASSERT_GT(capacity, secret.size());
    secret.wipe();
    EXPECT_TRUE(secret.empty());
    // wipe() keeps the storage, so it can be inspected in place.
    EXPECT_TRUE(all_zero(storage, capacity));
}

TEST(SecretString, TakeWipesTheSource) {
    // Longer than the small string buffer, so the characters sit in a heap allocation.
    std::string source = "a password longer than the small string buffer";
    SecretString secret = SecretString::take(source);
    EXPECT_EQ(secret.view(), "a password longer than the small string buffer");
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(all_zero(source.data(), source.capacity()));
}

TEST(SecretString, MoveLeavesSourceEmpty) {
    SecretString a("first");
    SecretString b(std::move(a));
    EXPECT_EQ(b.view(), "first");
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    SecretString c("second");
    c = std::move(b);
    EXPECT_EQ(c.view(), "first");
    SecretString d = c;
    EXPECT_EQ(d, c);
}

TEST(SecureWipe, ClearsStringIncludingSpareCapacity) {
    std::string text = "short";
    // Leaves at least 95 spare bytes behind the five characters, so clearing only size() bytes
    // would not cover the whole range.
    text.reserve(100);
    const char* data = text.data();
    const std::size_t capacity = text.capacity();
    secure_wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(all_zero(data, capacity));
}

}  // namespace
}  // namespace talvik
