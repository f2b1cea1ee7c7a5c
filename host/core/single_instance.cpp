/*
 * Lets a host run as one instance: it picks a folder, claims it, and passes later starts to the
 * running application. The claim comes first, and its server is what the last function starts.
 */
#include "host/core/single_instance.hpp"

#include <algorithm>
#include <cstdio>

#include "host/core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/env.hpp"

namespace nolvo::host {

Result<std::string> single_instance_dir(const config::AppContext& context) {
  if (auto runtime = platform::get_env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    return *runtime + "/" + context.config.identifier;
  }
  auto local = resolve_app_dir(context.config, AppDirKind::kLocalData);
  if (!local) return forward_error(local);
  // Only the parent data folder is created here; the returned "single-instance" path below it is
  // not, and neither is the runtime path above.
  if (auto r = platform::create_dir_all(platform::fs(), *local); !r) return fail(platform::to_error(r.error()));
  return *local + "/single-instance";
}

platform::Claim claim_single_instance(const config::AppContext& context, const AppBuilder& builder) {
  const auto& services = builder.services();
  bool wanted = std::any_of(services.begin(), services.end(),
                            [](const ServiceRegistration& s) { return s.kind == ServiceKind::kSingleInstance; });
  // Without the registration no folder is resolved or created.
  if (!wanted) return {};
  auto dir = single_instance_dir(context);
  if (!dir) {
    std::fprintf(stderr, "single instance: %s\n", dir.error().message.c_str());
    return {};
  }
  auto claim = platform::claim_single_instance(*dir, builder.args());
  if (!claim) {
    std::fprintf(stderr, "single instance: %s\n", claim.error().to_string().c_str());
    return {};
  }
  return std::move(*claim);
}

void serve_second_instances(platform::SingleInstanceServer& server, const std::shared_ptr<App>& app,
                            const AppBuilder& builder) {
  auto callback = builder.second_instance();
  if (!callback) return;
  // Both lambdas hold `app` by value, which keeps the App alive for as long as a hand-off may
  // still arrive or wait in the queue.
  server.start([app, callback](platform::HandOff hand) {
    // `mutable` lets the posted task move the arguments and folder out of its own copy.
    app->frontend().post([app, callback, hand = std::move(hand)]() mutable {
      callback(app->handle(), std::move(hand.args), std::move(hand.cwd));
    });
  });
}

}  // namespace nolvo::host
