/*
 * Tests the keychain-backed store against an in-memory keychain that can be told to fail one
 * operation with a chosen code. The fixture shares one keychain between the storage under test and
 * a helper that reads items directly. Each test can therefore check what actually landed in the
 * keychain, not only what the storage reports. The cases cover instance creation, a
 * store-replace-fetch-delete round trip, every mapped store failure and a failing delete.
 */
#include "privacy/net/tundra/desktop/local_secure_storage_mac.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/security/in_memory_keychain.h"

namespace privacy::tundra::desktop {
namespace {

using Operation = platform::InMemoryKeychain::Operation;
using ::testing::HasSubstr;
using ::testing::Not;

class LocalSecureStorageMacTest : public ::testing::Test {
 protected:
  std::string KeychainValue(absl::string_view account) {
    std::string value;
    if (keychain_->FindGenericPassword(kZarnKeychainName, account, &value) !=
        platform::kErrSecSuccess) {
      return "<none>";
    }
    return value;
  }

  std::shared_ptr<platform::InMemoryKeychain> keychain_ =
      std::make_shared<platform::InMemoryKeychain>();
  LocalSecureStorageMac storage_{keychain_};
};

// Each block installs a different default keychain for its scope: a working one, none at all, and
// one whose lookup fails with an I/O code. Together they cover the three outcomes of
// CreateInstance.
TEST(LocalSecureStorageMacCreateTest, FindsTheDefaultKeychainOrSaysWhy) {
  {
    platform::ScopedDefaultKeychain keychain(
        std::make_shared<platform::InMemoryKeychain>());
    auto storage = LocalSecureStorageMac::CreateInstance();
    ASSERT_TRUE(storage.ok()) << storage.status();
    EXPECT_TRUE((*storage)->StoreData("k", "v").ok());
  }
  {
    platform::ScopedDefaultKeychain none(platform::kErrSecNoDefaultKeychain);
    EXPECT_EQ(LocalSecureStorageMac::CreateInstance().status(),
              absl::NotFoundError("No default keychain found."));
  }
  {
    platform::ScopedDefaultKeychain broken(platform::kErrSecIO);
    EXPECT_EQ(LocalSecureStorageMac::CreateInstance().status(),
              absl::InternalError(
                  "Unknown error when trying to find default keychain."));
  }
}

TEST_F(LocalSecureStorageMacTest, StoresFetchesAndDeletesUnderTheServiceName) {
  ASSERT_TRUE(storage_.StoreData("key", "first").ok());
  // The second store must modify the existing item, so the keychain still holds a single item, now
  // "second".
  ASSERT_TRUE(storage_.StoreData("key", "second").ok());
  EXPECT_EQ(KeychainValue("key"), "second");
  EXPECT_EQ(keychain_->size(), 1u);
  EXPECT_EQ(storage_.FetchData("key").value_or("<error>"), "second");

  EXPECT_TRUE(storage_.DeleteData("key").ok());
  EXPECT_EQ(KeychainValue("key"), "<none>");
  const absl::Status missing =
      absl::InternalError("Failed to find data with key: key");
  // After the delete, both a second delete and a fetch fail at the lookup step, so both give the
  // same find message.
  EXPECT_EQ(storage_.DeleteData("key"), missing);
  EXPECT_EQ(storage_.FetchData("key").status(), missing);
  EXPECT_EQ(storage_.FetchData("never").status(),
            absl::InternalError("Failed to find data with key: never"));
}

TEST_F(LocalSecureStorageMacTest, StoreFailuresAreNeverOkAndKeepTheOldValue) {
  struct Case {
    Operation operation;
    platform::OSStatus failure;
    bool item_exists;
    absl::Status expected;
  };
  // item_exists picks the path. With no item, the store probes, gets not-found and calls Add; with
  // an item, it calls Modify. A kFind failure with an unmapped code never reaches either call and
  // ends as Internal.
  const std::vector<Case> cases = {
      {Operation::kAdd, platform::kErrSecDuplicateItem, false,
       absl::AlreadyExistsError("key already exists in Keychain.")},
      {Operation::kAdd, platform::kErrSecDataTooLarge, false,
       absl::AbortedError("Data too large.")},
      {Operation::kAdd, platform::kErrSecNoDefaultKeychain, false,
       absl::UnavailableError("No Default Keychain found.")},
      {Operation::kAdd, platform::kErrSecIO, false,
       absl::InternalError("Failed to store data with key: key")},
      {Operation::kModify, platform::kErrSecDataTooLarge, true,
       absl::AbortedError("Data too large.")},
      {Operation::kModify, platform::kErrSecWritePermission, true,
       absl::InternalError("Failed to store data with key: key")},
      {Operation::kFind, platform::kErrSecIO, true,
       absl::InternalError("Failed to store data with key: key")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    LocalSecureStorageMac storage(keychain);
    if (c.item_exists) {
      ASSERT_TRUE(storage.StoreData("key", "old").ok());
    }
    // The failure is armed only after the old value is stored, so the setup store itself succeeds.
    keychain->SetFailure(c.operation, c.failure);

    const absl::Status status = storage.StoreData("key", "new-secret");
    EXPECT_EQ(status, c.expected);
    // The value being stored must not leak into any failure message.
    EXPECT_THAT(status.message(), Not(HasSubstr("new-secret")));

    // Clearing the failure lets the fetch show what a failed store left behind: the old value, or
    // still nothing.
    keychain->SetFailure(c.operation, platform::kErrSecSuccess);
    absl::StatusOr<std::string> value = storage.FetchData("key");
    if (c.item_exists) {
      EXPECT_EQ(value.value_or("<error>"), "old");
    } else {
      EXPECT_FALSE(value.ok());
    }
  }
}

TEST_F(LocalSecureStorageMacTest, DeleteThatFailsSaysSo) {
  ASSERT_TRUE(storage_.StoreData("key", "v").ok());
  keychain_->SetFailure(Operation::kDelete, platform::kErrSecIO);
  EXPECT_EQ(storage_.DeleteData("key"),
            absl::InternalError("Failed to delete data with key: key"));
  EXPECT_EQ(KeychainValue("key"), "v");
}

}  // namespace
}  // namespace privacy::tundra::desktop
