#pragma once
// The single-instance service for hosts: the socket's folder for the application and the
// hand-off of a later start to the running one.

#include <memory>
#include <string>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/builder.hpp"
#include "platform/single_instance.hpp"

namespace nolvo::host {

// "$XDG_RUNTIME_DIR/{identifier}", or "{local data folder}/single-instance" when
// XDG_RUNTIME_DIR is unset or empty.
Result<std::string> single_instance_dir(const config::AppContext& context);

// When `builder` registers the single-instance service: claims the instance. A failure to claim
// is written to standard error and the process runs on its own (an empty claim).
platform::Claim claim_single_instance(const config::AppContext& context, const AppBuilder& builder);

// Serves later starts: each hand-off runs the builder's second-instance callback on the
// event-loop thread.
void serve_second_instances(platform::SingleInstanceServer& server, const std::shared_ptr<App>& app,
                            const AppBuilder& builder);

}  // namespace nolvo::host
