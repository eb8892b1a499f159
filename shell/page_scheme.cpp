// Serves uvo://localhost/ from the embedded asset table. A page document
// goes out with the content security policy and a fresh style nonce.
#include <libsoup/soup.h>

#include <string>

#include "shell/content_policy.h"
#include "shell/page_call.h"
#include "shell/shell_runtime.h"

namespace uvo {

namespace {

// Every failure reaches the engine as code 404 in the "uvo-page" error domain, whatever its cause.
void finish_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(g_quark_from_static_string("uvo-page"), 404, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The document with its nonce filled in and the policy for its header.
Result<std::pair<std::string, std::string>> prepare_document(const ShellConfig& config,
                                                             std::string body) {
  // Each document gets a fresh nonce, so the policy sent with it matches only that body's styles;
  // if no nonce can be made, the request fails.
  auto nonce = new_style_nonce();
  if (!nonce)
    return nonce.failure();
  std::string policy = served_policy(config.content_policy, config.script_hashes, *nonce);
  return std::pair{fill_style_nonce(body, *nonce), std::move(policy)};
}

// A script or style sheet decompressed straight into the buffer that the
// engine is handed, as the largest assets are a megabyte and more.
Result<GBytes*> decompressed_bytes(const EmbeddedAsset& asset) {
  // On failure the buffer is freed here, because no GBytes owns it yet.
  auto* buffer = static_cast<std::uint8_t*>(g_malloc(asset.size + 1));
  if (auto done = decompress_asset_into(asset, {buffer, asset.size + 1}); !done) {
    g_free(buffer);
    return done.failure();
  }
  // g_bytes_new_take adopts the buffer without copying and g_frees it when the last reference
  // goes. Only asset.size bytes are exposed, not the extra byte allocated.
  return g_bytes_new_take(buffer, asset.size);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<ShellRuntime*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !is_app_page(uri)) {
    finish_error(request, std::string("asset not found: ") + (uri ? uri : ""));
    return;
  }
  auto served = shell.assets.resolve(path ? path : "");
  if (!served) {
    finish_error(request, served.error());
    return;
  }
  // Cache-Control: no-store tells the engine not to keep the response, so each load is served
  // afresh with a new nonce.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
  GBytes* bytes = nullptr;
  // Only HTML is decompressed into a string, so its nonce can be filled in and a policy header
  // added. Every other type goes straight into the GBytes.
  if (served->mime_type.starts_with("text/html")) {
    auto body = decompress_asset(*served->asset);
    auto document = body ? prepare_document(shell.config, std::move(*body))
                         : Result<std::pair<std::string, std::string>>(body.failure());
    if (!document) {
      // The headers are released on each error path because no response has taken them yet.
      soup_message_headers_unref(headers);
      finish_error(request, document.error());
      return;
    }
    const std::string& content = document->first;
    // g_bytes_new copies the document because the string dies at the end of this block.
    bytes = g_bytes_new(content.data(), content.size());
    soup_message_headers_append(headers, "Content-Security-Policy", document->second.c_str());
  } else {
    auto decompressed = decompressed_bytes(*served->asset);
    if (!decompressed) {
      soup_message_headers_unref(headers);
      finish_error(request, decompressed.error());
      return;
    }
    bytes = *decompressed;
  }
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request, response and stream keep their own references, so the local ones are dropped once
  // the response is handed over.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(ShellRuntime& shell) {
  webkit_web_context_register_uri_scheme(shell.web_context, "uvo", serve_page_request, &shell,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  // The scheme is marked secure and CORS-enabled, so the engine applies its secure-origin and
  // cross-origin rules to uvo pages as it does to https.
  webkit_security_manager_register_uri_scheme_as_secure(security, "uvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "uvo");
}

}  // namespace uvo
