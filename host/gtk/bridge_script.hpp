#pragma once
// The script injected at document start into our own pages: the interface's invoke function and
// event listener (see host/gtk/README.md). Messages carry `token`, which only this script knows,
// so a frame from another origin cannot speak for the page.

#include <string>
#include <string_view>

namespace nolvo::host::gtk {

// Name of the script message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "nolvo";

// A fresh random token (32 hex digits).
std::string new_bridge_token();

// The bridge script for a web view whose window is `label`.
std::string bridge_script(std::string_view token, std::string_view label);

// JavaScript that settles the call `id` with `value_json` (ok) or the error text.
std::string answer_script(std::string_view id_json, bool ok, std::string_view value_json);

// Where the page fetches a large answer: this path on our own origin followed by its key.
inline constexpr std::string_view kAnswerPath = "/__answer__/";

// JavaScript that has the page fetch the answer to the call `id_json` (its JSON text, or with
// `binary` its binary form, in `parts` pieces, each compressed in the zlib format, at
// kAnswerPath + `key` + "/" + the piece's number, all at once) and settle the call with it:
// text joined and parsed once, a binary form joined into one ArrayBuffer.
std::string fetch_answer_script(std::string_view id_json, std::string_view key, size_t parts, bool binary);


// JavaScript that hands the call `id_json` the binary form of its answer's first items
// (`base64`), ahead of the answer itself, when the call asked for them (`first` in its options).
std::string first_rows_script(std::string_view id_json, std::string_view base64);
// JavaScript that delivers one message to the page's channel `id_json` (made by
// __NOLVO_IPC__.channel(callback), passed in a call's arguments as "__CHANNEL__:{id}").
std::string channel_script(std::string_view id_json, std::string_view message_json);

// JavaScript that delivers one event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace nolvo::host::gtk
