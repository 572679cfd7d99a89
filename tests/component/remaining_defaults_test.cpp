// The defaults of a fresh component that the other property tests leave out: the local host's
// name and IPv4 address as the system's own lookup gives them, the user's locale as Language,
// and the enumerations, flags and texts that start at zero or empty.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <string>

#include "tests/component/component_host.h"

namespace bvk::test {
namespace {

// The first IPv4 address of this host's name, dotted; empty when it has none.
std::string FirstIPv4OfThisHost() {
  char name[1024] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return "";
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, dotted,
            sizeof dotted);
  freeaddrinfo(found);
  return dotted;
}

TEST(RemainingDefaults, LocalHostAndLocale) {
  ComponentRef com;
  char name[1024] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_MyHostname), name);
  EXPECT_EQ(com.Get(&IbvkSFTPCom::get_MyIP), FirstIPv4OfThisHost());
  LanguageEnum language = lngGerman;
  ASSERT_EQ(com->get_Language(&language), S_OK);
  EXPECT_EQ(static_cast<LCID>(language), UserDefaultLcid());
}

TEST(RemainingDefaults, ZeroAndEmptyValues) {
  ComponentRef com;
  EncryptionsEnum encryption = encCAST128;
  com->get_Encryption(&encryption);
  EXPECT_EQ(encryption, encAny);
  TransferModesEnum mode = AscII;
  com->get_TransferMode(&mode);
  EXPECT_EQ(mode, Binary);
  TimezonesEnum zone = ZoneUTC;
  com->get_Timezone(&zone);
  EXPECT_EQ(zone, ZoneLocal);
  VARIANT_BOOL resume = VARIANT_TRUE;
  com->get_Resume(&resume);
  EXPECT_EQ(resume, VARIANT_FALSE);
  for (auto getter :
       {&IbvkSFTPCom::get_Login, &IbvkSFTPCom::get_Password, &IbvkSFTPCom::get_LocalPath,
        &IbvkSFTPCom::get_RemotePath, &IbvkSFTPCom::get_ListItem, &IbvkSFTPCom::get_ServerErrorText,
        &IbvkSFTPCom::get_ProxyHostname, &IbvkSFTPCom::get_ProxyLogin,
        &IbvkSFTPCom::get_ProxyPassword}) {
    EXPECT_EQ(com.Get(getter), "");
  }
}

}  // namespace
}  // namespace bvk::test
