// The simulated phone's part of the test support (test_support_phone).
#include "sim_phone.h"
#include "support/test_support.h"

namespace adbdeck::testing {

std::string phone_profile(const std::string& name) {
  return simdevice::SimPhone::SourceDir() + "/profiles/" + name;
}

std::unique_ptr<simdevice::SimPhone> start_phone(const std::string& profile, std::vector<std::string> daemon_args,
                                                 int join_adb_port) {
  simdevice::SimPhoneOptions o;
  o.profile = profile;
  o.daemon_args = std::move(daemon_args);
  // The device's own launcher, also for profiles kept outside its tree
  // (whose default launcher would be looked for beside them).
  o.launcher = simdevice::SimPhone::SourceDir() + "/device-exec";
  o.join_adb_port = join_adb_port;
  return std::make_unique<simdevice::SimPhone>(o);
}

SuitePhone::SuitePhone() = default;
SuitePhone::~SuitePhone() { stop(); }

void SuitePhone::start(const std::string& profile, bool reach_from_here) {
  if (!simdevice::SimPhone::MissingTools().empty()) return;
  phone_ = start_phone(profile);
  if (reach_from_here) env_ = std::make_unique<ScopedEnv>(phone_->Env());
}

void SuitePhone::stop() {
  env_.reset();
  phone_.reset();
}

}  // namespace adbdeck::testing
