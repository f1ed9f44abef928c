// The program's own pages (the loading notice, the offline page), served from
// the compiled-in texts under a scheme of their own.
#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

// Pages are looked up by path among the texts in the AppData context and handed over as HTML;
// resolve_url builds the addresses that lead there. The AppData goes to the handler by address, so
// it must outlive the web context's use of the scheme.
const std::string local_scheme(local_page_scheme);


void serve_local_page(WebKitURISchemeRequest* request, AppData* d) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string* page = nullptr;
  if (path == "/index.html" || path == "/") page = &d->context.local_page_html;
  if (path == "/offline.html") page = &d->context.offline_page_html;
  if (page == nullptr) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The bytes are a copy of the page, so the stream stays readable after this handler returns.
  g_autoptr(GBytes) bytes = g_bytes_new(page->data(), page->size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->size()), "text/html");
}

}  // namespace

// "offline.html" gets the scheme and host in front and arrives as path "/offline.html"; an empty
// name arrives as "/", the index page.
std::string resolve_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return local_scheme + "://localhost/" + url;
}

void register_local_pages(WebKitWebContext* context, AppData& d) {
  webkit_web_context_register_uri_scheme(context, local_scheme.c_str(), callback<&serve_local_page>(), &d, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme.c_str());
}

}  // namespace shell::gtk
