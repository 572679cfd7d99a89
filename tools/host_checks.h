// The host key checked against the user's and the system's known-hosts files, as OpenSSH's
// client checks it (StrictHostKeyChecking ask, yes, accept-new or no), and the settings of the
// component's second interface that this program chooses.
#pragma once

#include <string>

#include "tools/cli_options.h"
#include "tools/component_host.h"

namespace bvksftp {

class HostKeyChecker {
 public:
  HostKeyChecker(ComponentHost& host, const Settings& settings)
      : host_(host), settings_(settings) {}

  // In HostFingerprint: true accepts the server's key. Says why on stderr when it refuses.
  bool Check();
  // After the log-in: a key accepted as new goes into the user's known-hosts file.
  void Connected();
  bool refused() const { return refused_; }

 private:
  bool Ask(const std::string& name, const std::string& type, const std::string& fingerprint,
           bool otherTypesKnown);

  ComponentHost& host_;
  const Settings& settings_;
  bool refused_ = false;
  std::string pendingLine_;
  std::string pendingName_, pendingType_;
};

// AlgorithmPolicy, RequestsInFlight, ReadBlockSize and KeyPassphrase where the module has
// them; nonzero (the exit status) after saying why when the component refuses one.
int ConfigureSecondInterface(ComponentHost& host, const Settings& settings);

}  // namespace bvksftp
