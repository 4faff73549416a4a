#include "host/windows/WinCredentialStore.h"

#include <windows.h>
// after windows.h
#include <wincred.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors/Errors.h"
#include "host/common/TokenVault.h"
#include "host/windows/Utf16.h"

namespace orvalia::host {
namespace {

const wchar_t* TARGET = L"device-token.com.redorvalia.desktop";

// The record as the credential store gives it back, read without our code.
struct StoredRecord {
  DWORD type = 0;
  DWORD flags = 0;
  std::wstring targetName;
  std::wstring comment;
  std::vector<unsigned char> blob;
  DWORD persist = 0;
  DWORD attributeCount = 0;
  bool aliasPresent = false;
  std::wstring alias;
  std::wstring userName;
};

std::optional<StoredRecord> readBack() {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(TARGET, CRED_TYPE_GENERIC, 0, &cred)) return std::nullopt;
  StoredRecord r;
  r.type = cred->Type;
  r.flags = cred->Flags;
  r.targetName = cred->TargetName != nullptr ? cred->TargetName : L"";
  r.comment = cred->Comment != nullptr ? cred->Comment : L"";
  r.blob.assign(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize);
  r.persist = cred->Persist;
  r.attributeCount = cred->AttributeCount;
  r.aliasPresent = cred->TargetAlias != nullptr;
  if (r.aliasPresent) r.alias = cred->TargetAlias;
  r.userName = cred->UserName != nullptr ? cred->UserName : L"";
  CredFree(cred);
  return r;
}

// A generic credential under our target name as another program could have written it.
void writeRaw(const std::vector<unsigned char>& blob) {
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = const_cast<wchar_t*>(TARGET);
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = const_cast<unsigned char*>(blob.data());
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&cred, 0)) << GetLastError();
}

std::vector<unsigned char> utf16le(const std::u16string& units) {
  std::vector<unsigned char> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  return bytes;
}

std::string failureOf(Task<std::optional<SecretString>>& task) {
  try {
    task.get();
  } catch (const HostError& e) {
    return e.what();
  }
  return "no HostError";
}

class WinCredentialStoreTest : public testing::Test {
 protected:
  void SetUp() override { CredDeleteW(TARGET, CRED_TYPE_GENERIC, 0); }
  void TearDown() override { CredDeleteW(TARGET, CRED_TYPE_GENERIC, 0); }

  Task<std::optional<SecretString>> read() {
    return store.read(TokenVault::SERVICE_NAME, TokenVault::USER_NAME);
  }
  Task<void> write(const std::string& token) {
    return store.write(TokenVault::SERVICE_NAME, TokenVault::USER_NAME, TokenVault::LABEL,
                       SecretString(token));
  }
  Task<void> remove() { return store.remove(TokenVault::SERVICE_NAME, TokenVault::USER_NAME); }

  WinCredentialStore store;
};

TEST_F(WinCredentialStoreTest, TokensRoundTripAsUtf16LittleEndianBlobs) {
  struct Case {
    std::string token;
    std::u16string units;
  };
  const Case cases[] = {
      {"eyJhbGciOi.abc-123_XYZ", u"eyJhbGciOi.abc-123_XYZ"},
      {"", u""},
      {"\xC3\xB1"
       "and\xC3\xBA",
       u"\u00F1and\u00FA"},
      {"a\xF0\x9F\x98\x80"
       "b\xF0\x90\x8D\x88",
       u"a\U0001F600b\U00010348"},
      {std::string(1280, 'k'), std::u16string(1280, u'k')},
  };
  for (const auto& c : cases) {
    auto written = write(c.token);
    ASSERT_TRUE(written.done());  // settled at once: the commands are synchronous
    written.get();
    auto stored = readBack();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->blob, utf16le(c.units)) << c.token.size();

    auto got = read();
    ASSERT_TRUE(got.done());
    auto token = std::move(got.get());
    ASSERT_TRUE(token.has_value());  // the empty token is a token, not "nothing stored"
    EXPECT_EQ(token->view(), c.token);
  }
}

TEST_F(WinCredentialStoreTest, RecordHoldsTheFixedIdentity) {
  write("t0ken").get();
  auto stored = readBack();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(stored->flags, 0u);
  EXPECT_EQ(stored->targetName, TARGET);
  EXPECT_EQ(stored->comment, widen(TokenVault::COMMENT));
  EXPECT_EQ(stored->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(stored->attributeCount, 0u);
  EXPECT_TRUE(stored->aliasPresent);
  EXPECT_EQ(stored->alias, L"");
  EXPECT_EQ(stored->userName, L"device-token");
  EXPECT_EQ(stored->blob.size(), 10u);
}

TEST_F(WinCredentialStoreTest, WriteReplacesAnyGenericCredentialOfTheTarget) {
  writeRaw(utf16le(u"from another tool"));
  write("ours").get();
  auto stored = readBack();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->blob, utf16le(u"ours"));
  EXPECT_EQ(stored->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
}

TEST_F(WinCredentialStoreTest, MissingCredentialReadsAsNothingAndClearsTwice) {
  auto nothing = read();
  ASSERT_TRUE(nothing.done());
  EXPECT_FALSE(nothing.get().has_value());

  write("x").get();
  auto first = remove();
  ASSERT_TRUE(first.done());
  first.get();
  EXPECT_FALSE(readBack().has_value());
  remove().get();  // nothing left: still a success
  EXPECT_FALSE(read().get().has_value());
}

TEST_F(WinCredentialStoreTest, BlobsThatAreNotUtf16TextAreRejected) {
  const std::vector<unsigned char> cases[] = {
      {'a', 0, 'b'},         // odd length
      {0},                   // one byte
      utf16le(u"ab\xD800"),  // high surrogate at the end
      utf16le(u"\xD83D"
              u"a"),         // high surrogate before a BMP unit
      utf16le(u"a\xDC00z"),  // lone low surrogate
  };
  for (const auto& blob : cases) {
    writeRaw(blob);
    auto got = read();
    ASSERT_TRUE(got.done());
    EXPECT_EQ(failureOf(got), WinCredentialStore::BAD_DATA) << blob.size();
  }
  writeRaw(utf16le(u"\xD83D\xDE00"));  // a proper pair next to those
  EXPECT_EQ(read().get()->view(), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace orvalia::host
