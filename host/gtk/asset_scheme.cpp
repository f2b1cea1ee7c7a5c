/*
 * Answers web view requests for local files without blocking the main thread. on_request copies
 * the request's details into a job and starts a GTask, read_asset fills in the answer and the body
 * on a worker, and finish_asset turns them into a WebKit response. The job passes from one thread
 * to the next and is never used by both at once, so it needs no lock. It points at the security
 * settings instead of copying them, so the AssetScheme has to outlive running tasks.
 */
#include "host/gtk/asset_scheme.hpp"

#include <cstdio>
#include <string>

#include "host/gtk/asset_protocol.hpp"
#include "host/gtk/asset_source.hpp"

namespace nolvo::host::gtk {
namespace {

// on_request initializes this by position, so a change to the order of the fields must be made
// there too.
struct AssetJob {
  const config::SecuritySettings* security;
  std::string app_data;
  std::string uri;
  std::string range;
  AssetAnswer answer;
  GInputStream* body = nullptr;  // owned
  gint64 length = 0;
  ~AssetJob() {
    if (body) g_object_unref(body);
  }
};

void free_job(gpointer data) { delete static_cast<AssetJob*>(data); }

// g_bytes_new copies the text and the stream holds its own reference to the bytes, so the string
// may go away first. The caller owns the stream.
GInputStream* text_stream(const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

// On a worker thread: the decision, then the bytes (a stream of the whole file, or the range
// read into memory, at most kMaxAssetRangeBytes).
void read_asset(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<AssetJob*>(data);
  job->answer = decide_asset_request(*job->security, job->app_data, job->uri, job->range);
  AssetAnswer& a = job->answer;
  if (a.status == 200 || a.status == 206) {
    GFile* file = g_file_new_for_path(a.path.c_str());
    GError* error = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    // The job takes over the opened stream, which is why this branch does not unref it. The length
    // comes from file_size because the range of an empty file counts one byte.
    if (in && a.status == 200) {
      job->body = G_INPUT_STREAM(in);
      job->length = static_cast<gint64>(a.file_size);
    } else if (in) {
      std::string part(a.range.length(), '\0');
      gsize got = 0;
      if (g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(a.range.first), G_SEEK_SET, nullptr, &error) &&
          g_input_stream_read_all(G_INPUT_STREAM(in), part.data(), part.size(), &got, nullptr, &error)) {
        // read_all also succeeds when the file ends early, so the range is cut to what arrived: 4
        // bytes read for 10 to 19 give 10 to 13, and Content-Range agrees with the body.
        part.resize(got);
        if (got > 0) a.range.last = a.range.first + got - 1;
        job->length = static_cast<gint64>(got);
        job->body = text_stream(part);
      }
      g_object_unref(in);
    }
    // Opening or reading can fail even after a positive decision, for instance when the file was
    // removed in between; the answer then becomes a refusal.
    if (!job->body) {
      a.status = 403;
      a.reason = std::string("cannot read ") + a.path + ": " + (error ? error->message : "?");
    }
    g_clear_error(&error);
  }
  // TRUE is returned for refusals as well: the outcome travels in job->answer, and finish_asset
  // does not look at this value.
  g_task_return_boolean(task, TRUE);
}

const char* status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 416: return "Range Not Satisfiable";
    default: return "Not Found";
  }
}

// Back on the main thread: the answer to the web view.
void finish_asset(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  const AssetAnswer& a = job->answer;
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Our pages are on another scheme; only they may read the bytes from a script.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  // Scripts on another origin cannot see these two headers unless they are exposed by name.
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Takes a separate reference, so the unref at the end fits both this stream and one from
  // text_stream, while the job releases its own.
  GInputStream* body = job->body ? G_INPUT_STREAM(g_object_ref(job->body)) : nullptr;
  gint64 length = job->length;
  std::string type = a.content_type;
  if (a.status == 206) {
    std::string range = "bytes " + std::to_string(a.range.first) + "-" + std::to_string(a.range.last) + "/" +
                        std::to_string(a.file_size);
    soup_message_headers_append(headers, "Content-Range", range.c_str());
  } else if (a.status != 200) {
    std::fprintf(stderr, "gtk: asset protocol: %s\n", a.reason.c_str());
    if (a.status == 416) {
      soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(a.file_size)).c_str());
    }
    // No stream is lost here: read_asset sets job->body just for 200 and 206, and replaces those
    // statuses only when there is no body.
    body = text_stream(a.reason);
    length = static_cast<gint64>(a.reason.size());
    type = "text/plain";
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), status_text(a.status));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
  // Releases the reference on_request took to keep the request alive while the worker ran.
  g_object_unref(request);
}

}  // namespace

void AssetScheme::register_on(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure keeps the files from counting as mixed content; CORS-enabled lets pages on another
  // scheme request them from scripts, subject to the headers finish_asset sends.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
}

void AssetScheme::on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<AssetScheme*>(data);
  auto* job = new AssetJob{&self->security_, self->app_data_, webkit_uri_scheme_request_get_uri(request), {}, {}};
  // The header string belongs to the request, so it is copied into the job. Without a Range header
  // the text stays empty, which asks for the whole file.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* range = soup_message_headers_get_one(headers, "Range")) job->range = range;
  }
  GTask* task = g_task_new(nullptr, nullptr, finish_asset, g_object_ref(request));
  // The job must be attached before the thread starts, since read_asset receives it as its task
  // data. The task frees it through free_job.
  g_task_set_task_data(task, job, free_job);
  g_task_run_in_thread(task, read_asset);
  // The running task keeps its own reference, so this one can be dropped at once.
  g_object_unref(task);
}

}  // namespace nolvo::host::gtk
