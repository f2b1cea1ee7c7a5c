#include "host/core/shell_services.hpp"

#include <string>

#include "host/core/app.hpp"

namespace nolvo::host {
namespace {

std::string not_available(std::string_view command) { return std::string(command) + " is not available in this build"; }

// A required text argument, or the IPC layer's argument error.
Result<std::string> text_arg(const IpcMessage& message, std::string_view command, std::string_view key) {
  const OrderedJson& args = message.args();
  auto prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  const OrderedJson* value = find_last(args, key);
  if (!value || value->is_null()) {
    return fail(prefix + "command " + std::string(command) + " missing required key " + std::string(key));
  }
  if (!value->is_string()) return fail(prefix + "invalid type: expected a string");
  return value->get<std::string>();
}

// open_url and open_path: the target must pass the opener's scopes. Launching another program
// is not part of this build, so a target that passes is answered as not available.
IpcReply open(const config::AccessTables& tables, std::span<const config::CommandGrant* const> grants,
              const IpcMessage& message, std::string_view command, bool url) {
  std::string_view key = url ? "url" : "path";
  Result<std::string> target = text_arg(message, command, key);
  if (!target) return forward_error(target);
  config::ScopeRecord scope = config::scopes_for(tables, "opener", grants);
  if (!config::scope_allows(scope, key, *target)) {
    std::string text = std::string("Not allowed to open ") + std::string(key) + " " + *target;
    if (const OrderedJson* with = find_last(message.args(), "with"); with && with->is_string()) {
      text += " with " + with->get<std::string>();
    }
    return fail(std::move(text));
  }
  return fail(not_available(message.command));
}

// The channel id of a Channel argument: "__CHANNEL__:{n}" gives n; any other JSON value is the id.
OrderedJson channel_id(const OrderedJson& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.starts_with(kPrefix)) {
      std::string digits = text.substr(kPrefix.size());
      if (!digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos) {
        return std::stoul(digits);
      }
    }
  }
  return value;
}

// start_drag: item, image, options.mode and the channel onEvent, which hears the outcome.
IpcReply start_drag(const AppHandle& app, const IpcMessage& message) {
  const OrderedJson& args = message.args();
  auto invalid = [&](std::string_view key, std::string_view what) {
    return fail("invalid args `" + std::string(key) + "` for command `start_drag`: " + std::string(what));
  };
  auto find = [&](const char* key) { return args.is_object() ? args.find(key) : args.end(); };
  auto item = find("item");
  if (item == args.end() || item->is_null()) return invalid("item", "command start_drag missing required key item");
  if (!item->is_array() && !item->is_object()) return invalid("item", "data did not match any variant");
  DragOutCall call;
  call.item = *item;
  if (item->is_array()) {
    for (const OrderedJson& path : *item) {
      if (!path.is_string()) return invalid("item", "data did not match any variant");
    }
  }
  if (auto image = find("image"); image != args.end() && !image->is_null()) {
    if (!image->is_string()) return invalid("image", "invalid type: expected a string");
    call.image = image->get<std::string>();
  }
  if (auto options = find("options"); options != args.end() && options->is_object()) {
    if (auto mode = options->find("mode"); mode != options->end() && !mode->is_null()) {
      if (*mode != "copy" && *mode != "move") return invalid("options", "unknown variant, expected `copy` or `move`");
      call.mode = mode->get<std::string>();
    }
  }
  auto channel = find("onEvent");
  if (channel == args.end() || channel->is_null()) {
    return invalid("onEvent", "command start_drag missing required key onEvent");
  }
  std::shared_ptr<DragOutService> service = app.state<DragOutService>();
  if (!service || !service->start) return fail(not_available(message.command));
  OrderedJson id = channel_id(*channel);
  std::string target = message.window.value_or("main");
  Result<void> done = service->start(call, [&](OrderedJson outcome) { app.send_channel(target, id, outcome); });
  if (!done) return std::unexpected(done.error());
  return OrderedJson(nullptr);
}

}  // namespace

void run_shell_service(const AppHandle& app, const config::AccessTables& tables, const config::ServiceCommand& name,
                       std::span<const config::CommandGrant* const> grants, IpcInvocation call) {
  const IpcMessage& message = call.message;
  if (name.service == "drag" && name.command == "start_drag") {
    call.reply.respond(start_drag(app, message));
    return;
  }
  if (name.service == "opener" && (name.command == "open_url" || name.command == "open_path")) {
    call.reply.respond(open(tables, grants, message, name.command, name.command == "open_url"));
    return;
  }
  call.reply.reject(not_available(message.command));
}

}  // namespace nolvo::host
