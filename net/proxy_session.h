// ProxySession: the connection object the component creates for each Connect. It keeps the
// proxy settings of that Connect and drives the connection to the server, through a proxy
// when one is set, before the SSH session takes over.
#pragma once

#include <string>

#include "bvkSFTP.h"
#include "platform/text.h"
#include "ssh/ssh_session.h"

namespace bvk {

struct ProxySettings {
  ProxyTypes type = ProxyNone;
  std::u16string_view hostname;
  LONG port = 0;
  std::u16string_view login;
  std::u16string_view password;
};

class ProxySession : public SshSession {
 public:
  ProxySession(Owner& owner, SessionSettings session, const ProxySettings& proxy);
  ~ProxySession() override = default;

  // The connection driver: starts the connection to `host`:`port` by name. Returns the
  // connect result; the connect error holds the socket error (10035 while it is under way).
  int ConnectThroughDriver(const std::string& host, int port);

  ProxyTypes Type() const { return type_; }
  const WideText& Hostname() const { return hostname_; }
  LONG Port() const { return port_; }
  const WideText& Login() const { return login_; }
  const WideText& Password() const { return password_; }

 private:
  ProxyTypes type_;
  WideText hostname_;
  LONG port_;
  WideText login_;
  WideText password_;
};

}  // namespace bvk
